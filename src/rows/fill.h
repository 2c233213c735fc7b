#ifndef NATJOIN_ROWS_FILL_H_
#define NATJOIN_ROWS_FILL_H_

// Room made after rows for parts that several threads fill at once: the
// joined rows of ranges of left rows, or the lines of pieces of a block
// whose text stays where it lies. Each part is counted first (an Extent),
// then Rows::make_room() or Rows::make_room_in_shared_text() lays out the
// room of all and gives each part a filler.

#include <cstddef>
#include <cstdint>

#include "rows/extent.h"
#include "rows/rows.h"

// A part of the room made for rows that several threads fill at once:
// where its next row, value end and byte of text go, and where it ends.
// Whether its rows keep their first value, and so whether they must hold
// as many values each, is decided when the room is made: the parts then
// write only within their own rows.
class Rows::Room {
 protected:
  Room(Rows& rows, Extent at, Extent end)
      : rows_(&rows), at_(at), end_(end), width_(rows.width_) {}

  // A place within the room made, which any size_t reaches.
  static std::size_t place(std::uint64_t at) {
    return static_cast<std::size_t>(at);
  }

  // Notes where the next row starts: its text at `line`, and its
  // `values` values from `first_value` on. Throws std::logic_error for a
  // row that rows of one width have no place for.
  void index_row(std::uint64_t line, std::uint64_t first_value,
                 std::uint64_t values) {
    const std::size_t row = place(at_.rows);
    if (width_ == kMixed) {
      rows_->firsts_[row] = place(first_value);
    } else if (values != width_ || first_value != at_.rows * width_) {
      throw_overflow();
    }
    rows_->lines_.set(row, line);
    ++at_.rows;
  }

  Rows* rows_;
  Extent at_;
  Extent end_;
  std::size_t width_;  // Rows::width_ as the room was made
};

// Writes rows, as Rows::add_row() adds them, into room made for them.
class Rows::Filler : private Room {
 public:
  void add_row(RowView first, ValuesView second);

 private:
  friend class Rows;
  Filler(Rows& rows, Extent at, Extent end) : Room(rows, at, end) {}
};

// Adds rows whose lines continue the shared text, as Rows::add_value_end()
// and Rows::add_shared_row() add them, into room made for them.
class Rows::SharedFiller : private Room {
 public:
  void add_value_end(std::uint32_t end) {
    if (at_.values == end_.values) throw_overflow();
    rows_->ends_[place(at_.values++)] = end;
  }
  void add_shared_row(std::size_t first_value, std::size_t size) {
    if (at_.rows == end_.rows || size + 1 > end_.bytes - at_.bytes) {
      throw_overflow();
    }
    index_row(at_.bytes, first_value, at_.values - first_value);
    at_.bytes += size + 1;
  }
  // Where the next value end goes.
  std::size_t value_count() const { return place(at_.values); }

 private:
  friend class Rows;
  SharedFiller(Rows& rows, Extent at, Extent end) : Room(rows, at, end) {}
};

#endif  // NATJOIN_ROWS_FILL_H_
