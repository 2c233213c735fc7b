// A pool of threads for one batch of tasks, which they take in order.
#include "tasks/tasks.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class TaskBatch {
 public:
  TaskBatch(std::size_t count, const std::function<void(std::size_t)>& task)
      : count_(count), task_(task) {}

  // Takes tasks until none is left or one has failed.
  void work() {
    for (;;) {
      const std::size_t next = next_.fetch_add(1);
      if (next >= count_ || failed_.load()) return;
      try {
        task_(next);
      } catch (...) {
        note_failure(next, std::current_exception());
      }
    }
  }

  void rethrow_first_failure() const {
    if (first_error_) std::rethrow_exception(first_error_);
  }

 private:
  void note_failure(std::size_t task, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_error_ || task < first_failed_) {
      first_failed_ = task;
      first_error_ = std::move(error);
    }
    failed_.store(true);
  }

  const std::size_t count_;
  const std::function<void(std::size_t)>& task_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::size_t first_failed_ = 0;
  std::exception_ptr first_error_;
};

}  // namespace

void run_tasks(std::size_t threads, std::size_t count,
               const std::function<void(std::size_t)>& task) {
  TaskBatch batch(count, task);
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(threads, count);
  if (wanted > 1) helpers.reserve(wanted - 1);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back([&batch] { batch.work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  batch.work();
  for (std::thread& helper : helpers) helper.join();
  batch.rethrow_first_failure();
}
