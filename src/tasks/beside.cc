// The thread of work done beside the caller's.
#include "tasks/beside.h"

#include <exception>
#include <functional>
#include <system_error>
#include <utility>

#include "tasks/tasks.h"

// The constructor starts run() on a second thread or leaves the work to join(); either way a throw
// lands in error_, which wait() rethrows.
Beside::Beside(std::function<void()> work) : work_(std::move(work)) {
  try {
    thread_ = start_thread([this] { run(); });
  } catch (const std::system_error&) {
    // wait() does the work.
  }
}

Beside::~Beside() { join(); }

void Beside::wait() {
  join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Beside::join() {
  if (thread_.joinable()) {
    thread_.join();
  } else if (work_) {
    run();
  }
  // Without this, the destructor's join() after wait() could run the work again.
  work_ = nullptr;
}

void Beside::run() {
  try {
    work_();
  } catch (...) {
    error_ = std::current_exception();
  }
}
