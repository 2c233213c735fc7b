#ifndef NATJOIN_OUTPUT_WRITEBACK_H_
#define NATJOIN_OUTPUT_WRITEBACK_H_

// The disk writes of a new file's bytes, started in the background a
// stretch at a time as the bytes are written. A file that replaces another
// by rename would otherwise have all its bytes sent towards the disk by the
// rename itself, which file systems such as ext4 do so that a crash leaves
// either the old file or the whole new one; started early, that work runs
// beside the writing instead of after it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class Writeback {
 public:
  explicit Writeback(int fd) : fd_(fd) {}
  ~Writeback() { finish(); }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // Notes that the bytes up to `end` have been written.
  void written(std::uint64_t end);

  // Waits for the writes started so far to have been handed on; the file
  // may then be closed.
  void finish();

 private:
  // Stretches of this size are started at a time: enough to keep the
  // calls few, small enough to spread them over the writing.
  static constexpr std::uint64_t kStretch = std::uint64_t{32} << 20;

  void start_stretches();

  const int fd_;
  std::uint64_t asked_ = 0;    // the end of the bytes to start
  std::uint64_t started_ = 0;  // the end of the bytes started
  bool finishing_ = false;
  bool failed_to_start_ = false;
  std::mutex mutex_;
  std::condition_variable asked_more_;
  std::thread thread_;
};

#endif  // NATJOIN_OUTPUT_WRITEBACK_H_
