// Pieces of left rows found on any thread, and their text written back in
// order while later pieces are still being found.
#include "write/parallel_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join/join.h"
#include "memory/pages.h"
#include "rows/joined_row.h"
#include "table.h"
#include "tasks/ordered.h"
#include "tasks/tasks.h"
#include "write/row_writer.h"

namespace {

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
  void add_row(RowView first, ValuesView second) {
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

// The rows of a piece, added to its text, which is handed on early each
// time it passes `bytes`.
class HandedOnWhenFull {
 public:
  HandedOnWhenFull(PieceText& text, std::size_t bytes,
                   const HandOnNow<PieceText>& now)
      : text_(text), bytes_(bytes), now_(now) {}

  void add_row(RowView first, ValuesView second) {
    text_.add_row(first, second);
    if (text_.text().size() < bytes_) return;
    now_(text_);
    text_.clear();
  }

 private:
  PieceText& text_;
  std::size_t bytes_;
  const HandOnNow<PieceText>& now_;
};

}  // namespace

void write_rows_in_parallel(const JoinEngine& engine, const Rows& left_rows,
                            std::ostream& out, RunPolicy policy) {
  const std::size_t rows = left_rows.size();
  const std::size_t matches = engine.matches_before(rows);
  if (!policy.shares_rows(matches)) {
    RowWriter writer(out);
    produce_matches(engine, left_rows, RowRange{0, rows}, writer);
    return;
  }
  const std::size_t piece = policy.piece_matches();
  const std::size_t pieces =
      std::max(policy.pieces(), (matches + piece - 1) / piece);
  const std::vector<RowRange> ranges = split_by_matches(engine, rows, pieces);
  // A piece past the policy's piece_bytes() of text hands it on as soon
  // as the pieces before it are out, then goes on: a left row that
  // matches millions of rows cannot fill memory while the pieces before it
  // are written.
  const std::size_t most_bytes = policy.piece_bytes();
  run_in_order<PieceText>(
      policy.threads, ranges.size(), policy.parts(),
      [&](std::size_t i, PieceText& text, const HandOnNow<PieceText>& now) {
        text.clear();
        HandedOnWhenFull sink(text, most_bytes, now);
        produce_matches(engine, left_rows, ranges[i], sink);
        // The left rows' text is read once: its pages go where they were
        // read, off the thread that writes the pieces in order.
        let_go_of_text(left_rows.text_of(ranges[i].begin, ranges[i].end));
      },
      [&](const PieceText& text) {
        const std::string_view bytes = text.text();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      });
}
