#ifndef NATJOIN_TASKS_ORDERED_H_
#define NATJOIN_TASKS_ORDERED_H_

// Pieces of work done on any thread and handed on in order: the shape of
// writing a join's rows, whose pieces are found at once but must reach the
// stream as one thread would write them. What every task may rely on is
// that of run_tasks() (tasks.h).

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tasks/tasks.h"

// Which piece of `count` a thread works on next, which are done, and which
// is handed on next, with at most `window` pieces done ahead of it. Any
// thread may call it at once.
class PieceOrder {
 public:
  // No piece: there is no result of a piece handed on to reuse.
  static constexpr std::size_t kNoPiece = static_cast<std::size_t>(-1);

  PieceOrder(std::size_t count, std::size_t window)
      : count_(count), window_(window), errors_(count), done_(count, 0) {}

  // Takes the next piece to work on, waiting while the window is full, and
  // a piece handed on whose result it may reuse (or kNoPiece). Returns
  // false once no piece is left or the work has stopped.
  bool take(std::size_t& index, std::size_t& reused);

  // Takes piece `index` if no thread has taken it yet: the thread that
  // hands pieces on works on the one it waits for rather than wait.
  bool take_if_next(std::size_t index, std::size_t& reused);

  // Notes that piece `index` is done, having thrown `error` if not null.
  void done(std::size_t index, std::exception_ptr error);

  // Waits until piece `index`, the next to hand on, is done, and moves the
  // window past it; rethrows what working on it threw, which stops the
  // work.
  void wait_done(std::size_t index);

  // Notes that piece `index` has been handed on: its result may be reused.
  void handed_on(std::size_t index);

  // Thrown by wait_turn() once the work has stopped.
  struct Stopped {};

  // Waits until every piece before `index` has been handed on, so that
  // what piece `index` has so far may go out ahead of the rest of it.
  // Throws Stopped once the work has stopped.
  void wait_turn(std::size_t index);

  // Stops the work: no piece is taken any more.
  void stop();

 private:
  bool take_locked(std::size_t& index, std::size_t& reused);

  const std::size_t count_;
  const std::size_t window_;
  std::mutex mutex_;
  // State below is protected by mutex_.
  std::vector<std::exception_ptr> errors_;
  std::vector<char> done_;
  std::vector<std::size_t> reusable_;  // pieces handed on, not yet reused
  std::size_t next_ = 0;               // the next piece to take
  std::size_t handed_ = 0;    // the pieces handed on or being handed on
  std::size_t finished_ = 0;  // the pieces handed on
  bool stopped_ = false;
  // Signalled when the window moves, when the piece that is handed on
  // next is done, and when a piece has been handed on.
  std::condition_variable window_moved_;
  std::condition_variable next_done_;
  std::condition_variable turn_;
};

// Hands a piece's result on at once, ahead of the rest of the piece.
template <typename Result>
using HandOnNow = std::function<void(Result&)>;

// Runs `work(i, result, now)` for each piece i of `count`, on up to
// `threads` threads, and `hand_on(result)` for each in the order of i, on
// one of them, as soon as it and the pieces before it are done; at most
// `window` pieces are done ahead of the one handed on. The result of a
// piece that has been handed on is handed to `work` again for a later
// piece, so that its memory is reused: `work` starts by clearing what it is
// given. A piece whose result grows large may hand it on early with
// `now(result)`, which waits until every piece before it has been handed
// on, hands the result on from the calling thread, and returns for the
// piece to clear it and go on: what a piece holds, and so the memory of
// all pieces at once, stays bounded however large the piece. An exception
// thrown by `work` for piece i stops the work and is thrown here once the
// pieces before i have been handed on.
template <typename Result>
void run_in_order(std::size_t threads, std::size_t count, std::size_t window,
                  const std::function<void(std::size_t, Result&,
                                           const HandOnNow<Result>&)>& work,
                  const std::function<void(const Result&)>& hand_on) {
  std::vector<Result> results(count);
  PieceOrder order(count, window);
  // Piece `index` is this thread's alone, and so is a piece handed on
  // that the order gave it to reuse. The result is worked on where no
  // other thread writes beside it: results side by side in one cache line
  // would slow every write of each. While the thread that hands pieces on
  // waits for piece `index`, only the piece's own thread hands anything on.
  const auto work_on = [&](std::size_t index, std::size_t reused) {
    Result result;
    if (reused != PieceOrder::kNoPiece) result = std::move(results[reused]);
    const HandOnNow<Result> now = [&order, &hand_on, index](Result& part) {
      order.wait_turn(index);
      hand_on(part);
    };
    std::exception_ptr error;
    try {
      work(index, result, now);
    } catch (...) {
      error = std::current_exception();
    }
    results[index] = std::move(result);
    order.done(index, std::move(error));
  };
  run_tasks(threads, threads, [&](std::size_t task) {
    std::size_t index = 0;
    std::size_t reused = PieceOrder::kNoPiece;
    if (task != 0) {
      while (order.take(index, reused)) work_on(index, reused);
      return;
    }
    try {
      for (index = 0; index < count; ++index) {
        if (order.take_if_next(index, reused)) work_on(index, reused);
        order.wait_done(index);
        hand_on(results[index]);
        order.handed_on(index);
      }
    } catch (...) {
      order.stop();
      throw;
    }
  });
}

#endif  // NATJOIN_TASKS_ORDERED_H_
