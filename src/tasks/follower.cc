// The follower's thread, which takes each stretch the mark has moved on.
#include "tasks/follower.h"

#include <cstdint>
#include <mutex>
#include <system_error>

#include "tasks/tasks.h"

// The caller sets mark_ under the mutex and signals; follow() claims all from done_ to mark_ as
// one stretch and works on it unlocked, so moves made meanwhile merge into the next.
bool Follower::move_to(std::uint64_t mark) {
  if (refused_) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mark_ = mark;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = start_thread([this] { follow(); });
    } catch (const std::system_error&) {
      refused_ = true;
      return false;
    }
  }
  moved_.notify_one();
  return true;
}

void Follower::finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  moved_.notify_one();
  thread_.join();
}

void Follower::follow() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    moved_.wait(lock, [this] { return finishing_ || mark_ > done_; });
    // Equal here only once finishing_ is set, so pending work still goes first: done_ 4 and mark_
    // 10 give [4, 10).
    if (mark_ == done_) return;
    const std::uint64_t begin = done_;
    const std::uint64_t end = mark_;
    done_ = end;
    lock.unlock();
    work_(begin, end);
    lock.lock();
  }
}
