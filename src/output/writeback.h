#ifndef NATJOIN_OUTPUT_WRITEBACK_H_
#define NATJOIN_OUTPUT_WRITEBACK_H_

// The disk writes of a new file's bytes, started in the background a
// stretch at a time as the bytes are written. A file that replaces another
// by rename would otherwise have all its bytes sent towards the disk by the
// rename itself, which file systems such as ext4 do so that a crash leaves
// either the old file or the whole new one; started early, that work runs
// beside the writing instead of after it.

#include <cstdint>

#include "tasks/follower.h"

class Platform;

// Used by the one thread that writes the file.
class Writeback {
 public:
  // Starts the writes of the file open as `fd` through `platform`, a
  // stretch of `stretch` bytes at a time.
  Writeback(Platform& platform, int fd, std::uint64_t stretch);
  ~Writeback() { finish(); }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // Notes that the bytes up to `end` have been written.
  void written(std::uint64_t end);

  // Waits for the writes started so far to have been handed on; the file
  // may then be closed.
  void finish() { follower_.finish(); }

 private:
  const std::uint64_t stretch_;
  std::uint64_t asked_ = 0;  // the end of the bytes asked to be started
  // Without a thread, the rename does the work as it always would.
  Follower follower_;
};

#endif  // NATJOIN_OUTPUT_WRITEBACK_H_
