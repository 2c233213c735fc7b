#ifndef NATJOIN_TASKS_HANDOFF_H_
#define NATJOIN_TASKS_HANDOFF_H_

// Items handed on by one thread and worked on, in the order given, by a
// thread of its own: how the echo of a query document is written while the
// document is still being read.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tasks/tasks.h"

// Handed on, finished and destroyed by one thread; `work` runs on the
// other, one item after another, and may only use what the caller leaves
// alone until finish() has returned.
template <typename Item>
class Handoff {
 public:
  explicit Handoff(std::function<void(Item&)> work) : work_(std::move(work)) {}
  // Waits for the items handed on, as finish() does, but drops what the
  // work threw.
  ~Handoff() {
    try {
      finish();
    } catch (...) {
    }
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Hands `item` on; the first starts the thread. Where the system gives no
  // thread, the work is done here and now. Once the work has thrown, items
  // are dropped.
  void hand_on(Item item) {
    if (refused_) {
      if (!error_) run(item);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    if (!thread_.joinable()) {
      try {
        thread_ = start_thread([this] { follow(); });
      } catch (const std::system_error&) {
        refused_ = true;
        while (!items_.empty()) {
          if (!error_) run(items_.front());
          items_.pop_front();
        }
        return;
      }
    }
    given_.notify_one();
  }

  // Returns once every item handed on is worked on, and throws what the
  // work threw, once.
  void finish() {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
      }
      given_.notify_one();
      thread_.join();
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void run(Item& item) {
    try {
      work_(item);
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  void follow() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      given_.wait(lock, [this] { return finishing_ || !items_.empty(); });
      if (items_.empty()) return;
      Item item = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      if (!error_) run(item);
      lock.lock();
    }
  }

  const std::function<void(Item&)> work_;
  bool refused_ = false;
  std::thread thread_;
  std::exception_ptr error_;  // the work's, read by the caller after join
  std::mutex mutex_;
  // State below is protected by mutex_.
  std::deque<Item> items_;
  bool finishing_ = false;
  std::condition_variable given_;
};

#endif  // NATJOIN_TASKS_HANDOFF_H_
