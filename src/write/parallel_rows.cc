// Pieces of left rows handed out to threads, and their text written back in
// order while later pieces are still being found.
#include "write/parallel_rows.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join/join.h"
#include "table.h"
#include "write/row_writer.h"

namespace {

// A piece holds about this many matches at most, unless a single left row
// has more, so that its text stays small and threads that finish early
// find more to do.
constexpr std::size_t kPieceRows = std::size_t{1} << 13;

// The text of a piece: bytes that grow by doubling, copied in without
// the checks of a string's appends, and kept when emptied for a piece
// found later, so that memory the system has given is not given back.
class PieceText {
 public:
  PieceText() = default;
  PieceText(PieceText&& other) noexcept { *this = std::move(other); }
  PieceText& operator=(PieceText&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::string_view text() const {
    return std::string_view(bytes_.get(), used_);
  }
  void clear() { used_ = 0; }

  // Adds a row as RowWriter writes it.
  void add_row(RowView first, RowView second) {
    const JoinedRow row(first, second);
    if (row.bytes() > capacity_ - used_) grow(used_ + row.bytes());
    row.write_text(bytes_.get() + used_);
    used_ += row.bytes();
  }

 private:
  void grow(std::size_t needed) {
    std::size_t capacity = std::max<std::size_t>(capacity_, 1 << 16);
    while (capacity < needed) capacity *= 2;
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (used_ > 0) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

struct Piece {
  RowRange rows;
  PieceText text;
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
      pieces_.push_back(Piece{range, PieceText(), {}, false});
  }

  // The next piece to find and a text to find it into, or false once there
  // is none or the work stops.
  bool take(std::size_t& index, PieceText& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    window_moved_.wait(lock, [this] {
      return stopped_ || next_ == pieces_.size() || next_ < written_ + window_;
    });
    if (stopped_ || next_ == pieces_.size()) return false;
    index = next_++;
    // Once none is left, no thread waits for the window any more.
    if (next_ == pieces_.size()) window_moved_.notify_all();
    take_spare(text);
    return true;
  }

  // Takes piece `index` when no thread has taken it yet: the writer finds
  // the piece it waits for itself rather than wait for another thread.
  bool take_if_next(std::size_t index, PieceText& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || next_ != index) return false;
    ++next_;
    if (next_ == pieces_.size()) window_moved_.notify_all();
    take_spare(text);
    return true;
  }

  void finish(std::size_t index, PieceText text, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_[index].text = std::move(text);
    pieces_[index].error = std::move(error);
    pieces_[index].done = true;
    // Only the writer waits for a piece, and only for the next one.
    if (index == written_) piece_found_.notify_one();
  }

  // Waits for piece `index`, the one after the last written, and hands
  // over its text; rethrows what finding it threw.
  PieceText written(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    piece_found_.wait(lock, [this, index] { return pieces_[index].done; });
    Piece& piece = pieces_[index];
    written_ = index + 1;
    window_moved_.notify_one();
    if (piece.error) {
      stopped_ = true;
      std::rethrow_exception(piece.error);
    }
    return std::move(piece.text);
  }

  // Takes back the text of a piece that has been written, to find a later
  // piece into: reusing the memory of texts costs less than asking the
  // system for more and giving it back.
  void give_back(PieceText text) {
    std::lock_guard<std::mutex> lock(mutex_);
    spare_texts_.push_back(std::move(text));
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    window_moved_.notify_all();
  }

  const RowRange& rows(std::size_t index) const { return pieces_[index].rows; }
  std::size_t size() const { return pieces_.size(); }

 private:
  void take_spare(PieceText& text) {
    if (spare_texts_.empty()) return;
    text = std::move(spare_texts_.back());
    spare_texts_.pop_back();
  }

  std::vector<Piece> pieces_;
  std::vector<PieceText> spare_texts_;
  std::size_t window_;
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  bool stopped_ = false;
  std::mutex mutex_;
  // Signalled when the writer moves the window on, and when a piece that
  // the writer waits for has been found.
  std::condition_variable window_moved_;
  std::condition_variable piece_found_;
};

void find_piece(const JoinEngine& engine, const Rows& left_rows,
                PieceQueue& queue, std::size_t index, PieceText& text) {
  text.clear();
  std::exception_ptr error;
  try {
    produce_matches(engine, left_rows, queue.rows(index), text);
  } catch (...) {
    error = std::current_exception();
  }
  queue.finish(index, std::move(text), std::move(error));
}

void find_pieces(const JoinEngine& engine, const Rows& left_rows,
                 PieceQueue& queue) {
  std::size_t index;
  PieceText text;
  while (queue.take(index, text)) {
    find_piece(engine, left_rows, queue, index, text);
  }
}

// Writes the pieces in order as they are found, finding each one that no
// thread has taken yet itself, so that the writing ends however few
// threads find pieces beside it. A failure stops the finding.
void write_pieces(const JoinEngine& engine, const Rows& left_rows,
                  PieceQueue& queue, std::ostream& out) {
  try {
    PieceText spare;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (queue.take_if_next(i, spare)) {
        find_piece(engine, left_rows, queue, i, spare);
      }
      PieceText text = queue.written(i);
      const std::string_view bytes = text.text();
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      queue.give_back(std::move(text));
    }
  } catch (...) {
    queue.stop();
    throw;
  }
}

}  // namespace

void write_rows_in_parallel(const JoinEngine& engine, const Rows& left_rows,
                            std::ostream& out, Parallelism parallelism) {
  const std::size_t rows = left_rows.size();
  const std::size_t matches = engine.matches_before(rows);
  if (!parallelism.shares(matches, kParallelRows)) {
    RowWriter writer(out);
    produce_matches(engine, left_rows, RowRange{0, rows}, writer);
    return;
  }
  const std::size_t pieces = std::max(4 * parallelism.threads,
                                      (matches + kPieceRows - 1) / kPieceRows);
  PieceQueue queue(split_by_matches(engine, rows, pieces),
                   2 * parallelism.threads);
  // The first task writes; the others find pieces.
  run_tasks(parallelism.threads, parallelism.threads, [&](std::size_t task) {
    if (task == 0) {
      write_pieces(engine, left_rows, queue, out);
    } else {
      find_pieces(engine, left_rows, queue);
    }
  });
}
