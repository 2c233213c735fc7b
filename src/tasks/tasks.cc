// Threads kept for the whole run, which take the tasks of one round at a
// time in order; starting threads anew for every round would cost about a
// millisecond each time.
#include "tasks/tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

class TaskRound {
 public:
  TaskRound(std::size_t count, const std::function<void(std::size_t)>& task)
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
  // State below is protected by mutex_.
  std::size_t first_failed_ = 0;
  std::exception_ptr first_error_;
};

// The helper threads, started as rounds first ask for them and joined
// when the program ends. One round runs at a time.
class Helpers {
 public:
  static Helpers& instance() {
    static Helpers helpers;
    return helpers;
  }

  ~Helpers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    round_given_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Works on `round` with up to `helpers` helper threads beside the
  // calling one. A round asked for while another runs, as from one of its
  // tasks, is worked on by the calling thread alone.
  void run(std::size_t helpers, TaskRound& round) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (round_ != nullptr) {
      lock.unlock();
      round.work();
      return;
    }
    start(helpers);
    round_ = &round;
    wanted_ = std::min(helpers, threads_.size());
    lock.unlock();
    round_given_.notify_all();
    round.work();
    lock.lock();
    wanted_ = 0;
    helper_done_.wait(lock, [this] { return working_ == 0; });
    round_ = nullptr;
  }

 private:
  Helpers() = default;

  // Starts threads until there are `helpers`, or the system gives no more.
  void start(std::size_t helpers) {
    while (threads_.size() < helpers && !refused_) {
      try {
        threads_.push_back(start_thread([this] { help(); }));
      } catch (const std::system_error&) {
        refused_ = true;
      }
    }
  }

  void help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      round_given_.wait(lock, [this] { return stopping_ || wanted_ > 0; });
      if (stopping_) return;
      --wanted_;
      ++working_;
      TaskRound& round = *round_;
      lock.unlock();
      round.work();
      lock.lock();
      if (--working_ == 0) helper_done_.notify_one();
    }
  }

  std::mutex mutex_;
  // State below is protected by mutex_.
  std::condition_variable round_given_;
  std::condition_variable helper_done_;
  std::vector<std::thread> threads_;
  TaskRound* round_ = nullptr;
  std::size_t wanted_ = 0;   // helpers that may still join the round
  std::size_t working_ = 0;  // helpers working on it
  bool stopping_ = false;
  bool refused_ = false;
};

}  // namespace

void run_tasks(std::size_t threads, std::size_t count,
               const std::function<void(std::size_t)>& task) {
  TaskRound round(count, task);
  const std::size_t wanted = std::min(threads, count);
  if (wanted <= 1) {
    round.work();
  } else {
    Helpers::instance().run(wanted - 1, round);
  }
  round.rethrow_first_failure();
}
