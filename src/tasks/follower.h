#ifndef NATJOIN_TASKS_FOLLOWER_H_
#define NATJOIN_TASKS_FOLLOWER_H_

// A thread of its own that follows a mark the caller moves on, doing the
// work of each stretch up to it in the background: how the disk writes of
// an output file are started while the file is still being written.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// The caller moves the mark from one thread; the follower's work runs on
// its own thread, one stretch after another, in order.
class Follower {
 public:
  // `work(begin, end)` is done for each stretch [begin, end) that the
  // mark has moved on since the work before it.
  explicit Follower(std::function<void(std::uint64_t, std::uint64_t)> work)
      : work_(std::move(work)) {}
  ~Follower() { finish(); }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Moves the mark on to `mark`; the first move starts the thread. Where
  // the system gives no thread, returns false and does nothing then or
  // later: the work is not done.
  bool move_to(std::uint64_t mark);

  // Waits until the work up to the mark is done and the thread has ended.
  void finish();

 private:
  void follow();

  const std::function<void(std::uint64_t, std::uint64_t)> work_;
  bool refused_ = false;
  std::thread thread_;
  std::mutex mutex_;
  // State below is protected by mutex_.
  std::uint64_t mark_ = 0;  // where the caller has moved the mark
  std::uint64_t done_ = 0;  // where the work has been started up to
  bool finishing_ = false;
  std::condition_variable moved_;
};

#endif  // NATJOIN_TASKS_FOLLOWER_H_
