// A thread that starts the disk writes of the stretches asked for, one
// after another.
#include "output/writeback.h"

#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "output/file_system.h"
#include "tasks/tasks.h"

void Writeback::written(std::uint64_t end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (end - asked_ < kStretch) return;
    asked_ = end;
  }
  if (!thread_.joinable() && !failed_to_start_) {
    try {
      thread_ = start_thread([this] { start_stretches(); });
    } catch (const std::system_error&) {
      // Without the thread, the rename does the work as it always would.
      failed_to_start_ = true;
    }
  }
  asked_more_.notify_one();
}

void Writeback::finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  asked_more_.notify_one();
  thread_.join();
}

void Writeback::start_stretches() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    asked_more_.wait(lock, [this] { return finishing_ || asked_ > started_; });
    if (asked_ == started_) return;
    const std::uint64_t begin = started_;
    const std::uint64_t end = asked_;
    started_ = end;
    lock.unlock();
    start_writeback(fd_, begin, end - begin);
    lock.lock();
  }
}
