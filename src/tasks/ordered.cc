// The order in which pieces are taken, done and handed on.
#include "tasks/ordered.h"

#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>

bool PieceOrder::take(std::size_t& index, std::size_t& reused) {
  std::unique_lock<std::mutex> lock(mutex_);
  window_moved_.wait(lock, [this] {
    return stopped_ || next_ == count_ || next_ < handed_ + window_;
  });
  return take_locked(index, reused);
}

bool PieceOrder::take_if_next(std::size_t index, std::size_t& reused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ != index) return false;
  return take_locked(index, reused);
}

bool PieceOrder::take_locked(std::size_t& index, std::size_t& reused) {
  if (stopped_ || next_ == count_) return false;
  index = next_++;
  // Once none is left, no thread waits for the window any more.
  if (next_ == count_) window_moved_.notify_all();
  reused = kNoPiece;
  if (!reusable_.empty()) {
    reused = reusable_.back();
    reusable_.pop_back();
  }
  return true;
}

void PieceOrder::done(std::size_t index, std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_[index] = std::move(error);
  done_[index] = 1;
  // Only the thread that hands pieces on waits, and only for the next.
  if (index == handed_) next_done_.notify_one();
}

void PieceOrder::wait_done(std::size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  next_done_.wait(lock, [this, index] { return done_[index] != 0; });
  // The window moves on as the piece is handed on, not after: the threads
  // work on while its result goes out.
  handed_ = index + 1;
  window_moved_.notify_one();
  if (errors_[index]) {
    stopped_ = true;
    window_moved_.notify_all();
    turn_.notify_all();
    std::rethrow_exception(errors_[index]);
  }
}

void PieceOrder::handed_on(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  reusable_.push_back(index);
  finished_ = index + 1;
  turn_.notify_all();
}

void PieceOrder::wait_turn(std::size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_.wait(lock, [this, index] { return stopped_ || finished_ == index; });
  if (stopped_) throw Stopped{};
}

void PieceOrder::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  window_moved_.notify_all();
  turn_.notify_all();
}
