// Pieces of left rows handed out to threads, and their text written back in
// order while later pieces are still being found.
#include "write/parallel_rows.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "join/join.h"
#include "table.h"
#include "write/row_writer.h"

namespace {

// Below this many left rows a join is written by one thread, unless told
// otherwise: a thread costs more to start than such a join takes.
constexpr std::size_t kParallelRows = std::size_t{1} << 15;

// A piece holds at most this many left rows, so that its text stays small
// and threads that finish early find more to do.
constexpr std::size_t kPieceRows = std::size_t{1} << 12;

// Collects rows as RowWriter writes them, in a text of its own.
class RowText {
 public:
  void add_row(RowView first, RowView second) {
    const bool comma = first.size() > 0 && second.size() > 0;
    text_.append(first.line());
    if (comma) text_ += ',';
    text_.append(second.line());
    text_ += '\n';
  }

  std::string& text() { return text_; }

 private:
  std::string text_;
};

struct Piece {
  RowRange rows;
  std::string text;
  std::exception_ptr error;
  bool done = false;
};

// The pieces of a join and who works on which. At most `window` pieces
// past the last one written are found ahead, which bounds the text held.
class PieceQueue {
 public:
  PieceQueue(const std::vector<RowRange>& ranges, std::size_t window)
      : window_(window) {
    pieces_.reserve(ranges.size());
    for (const RowRange& range : ranges)
      pieces_.push_back(Piece{range, {}, {}, false});
  }

  // The next piece to find, or false once there is none or the work stops.
  bool take(std::size_t& index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
      return stopped_ || next_ == pieces_.size() || next_ < written_ + window_;
    });
    if (stopped_ || next_ == pieces_.size()) return false;
    index = next_++;
    return true;
  }

  void finish(std::size_t index, std::string text, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_[index].text = std::move(text);
    pieces_[index].error = std::move(error);
    pieces_[index].done = true;
    changed_.notify_all();
  }

  // Waits for piece `index`, the one after the last written, and hands
  // over its text; rethrows what finding it threw.
  std::string written(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, index] { return pieces_[index].done; });
    Piece& piece = pieces_[index];
    written_ = index + 1;
    changed_.notify_all();
    if (piece.error) {
      stopped_ = true;
      std::rethrow_exception(piece.error);
    }
    return std::move(piece.text);
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  const RowRange& rows(std::size_t index) const { return pieces_[index].rows; }
  std::size_t size() const { return pieces_.size(); }

 private:
  std::vector<Piece> pieces_;
  std::size_t window_;
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

void find_pieces(const JoinEngine& engine, const Rows& left_rows,
                 PieceQueue& queue) {
  std::size_t index;
  while (queue.take(index)) {
    RowText text;
    std::exception_ptr error;
    try {
      produce_matches(engine, left_rows, queue.rows(index), text);
    } catch (...) {
      error = std::current_exception();
    }
    queue.finish(index, std::move(text.text()), std::move(error));
  }
}

// Writes the pieces in order as they are found; the threads are joined
// however this ends.
void write_pieces(PieceQueue& queue, std::vector<std::thread>& threads,
                  std::ostream& out) {
  try {
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const std::string text = queue.written(i);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  } catch (...) {
    queue.stop();
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

void write_rows_in_parallel(const JoinEngine& engine, const Rows& left_rows,
                            std::ostream& out, Parallelism parallelism) {
  const std::size_t rows = left_rows.size();
  const bool alone = parallelism.threads <= 1 ||
                     (!parallelism.for_any_size && rows < kParallelRows);
  if (alone) {
    RowWriter writer(out);
    produce_matches(engine, left_rows, RowRange{0, rows}, writer);
    return;
  }
  const std::size_t pieces =
      std::max(4 * parallelism.threads, (rows + kPieceRows - 1) / kPieceRows);
  PieceQueue queue(split_rows(rows, pieces), 2 * parallelism.threads);
  std::vector<std::thread> threads;
  threads.reserve(parallelism.threads);
  // Where the system gives fewer threads than asked, those it gives do the
  // work; where it gives none, this thread does, as if asked for one.
  for (std::size_t i = 0; i < parallelism.threads; ++i) {
    try {
      threads.emplace_back(find_pieces, std::cref(engine), std::cref(left_rows),
                           std::ref(queue));
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) {
    write_rows_in_parallel(engine, left_rows, out, Parallelism{});
    return;
  }
  write_pieces(queue, threads, out);
}
