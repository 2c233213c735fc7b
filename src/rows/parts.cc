// Rows put together by several threads at once: room made for pieces read
// side by side and copied in order, and for parts that threads then fill.
// The threads are the caller's.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "rows/extent.h"
#include "rows/fill.h"
#include "rows/joined_row.h"
#include "rows/piece_copy.h"
#include "rows/rows.h"
#include "rows/value_end.h"

std::vector<Rows::PieceCopy> Rows::make_room_for(
    const std::vector<Rows>& pieces) {
  if (!continued_by(pieces)) return {};
  // Where the rows, values and text of each piece go.
  std::vector<PieceCopy> copies;
  copies.reserve(pieces.size());
  const std::size_t first_value = ends_.size();
  Span next{shared_size_, first_value};
  std::size_t rows = size();
  std::size_t width = kMixed;
  for (const Rows& piece : pieces) {
    copies.push_back(PieceCopy(*this, piece, rows, next));
    if (!piece.empty()) width = joint_width(width, rows - size(), piece.width_);
    next.line += piece.shared_size_;
    next.values += piece.ends_.size();
    rows += piece.size();
  }
  // The pieces lie in the shared text one after another.
  shared_size_ = static_cast<std::size_t>(next.line);
  resize_room(ends_, next.values);
  grow_index(rows, width, first_value, next.line);
  return copies;
}

// Gives each of `extents`, in order from `next` on, a part of the room of
// its own, and makes room for the rows and value ends of all; `next` is
// then where the room ends. The caller makes room for the text. Whether the
// rows keep their first values is settled here, before any part is filled.
template <typename Part>
std::vector<Part> Rows::lay_out(const std::vector<Extent>& extents,
                                Extent& next) {
  const Extent start = next;
  std::size_t width = kMixed;
  for (const Extent& extent : extents) {
    if (extent.rows > 0) {
      width = joint_width(width, next.rows - start.rows, width_of(extent));
    }
    next.rows += extent.rows;
    next.values += extent.values;
    next.bytes += extent.bytes;
  }
  resize_room(ends_, next.values);
  grow_index(next.rows, width, static_cast<std::size_t>(start.values),
             next.bytes);
  std::vector<Part> parts;
  parts.reserve(extents.size());
  Extent at = start;
  for (const Extent& extent : extents) {
    const Extent end{at.rows + extent.rows, at.values + extent.values,
                     at.bytes + extent.bytes};
    parts.push_back(Part(*this, at, end));
    at = end;
  }
  return parts;
}

// The width of the rows that `extent` counts, or kMixed when they differ
// in their number of values or its counts do not add up to one width.
std::size_t Rows::width_of(const Extent& extent) {
  if (extent.mixed || extent.rows == 0 || extent.width >= kMixed ||
      extent.values % extent.rows != 0 ||
      extent.values / extent.rows != extent.width) {
    return kMixed;
  }
  return static_cast<std::size_t>(extent.width);
}

std::vector<Rows::SharedFiller> Rows::make_room_in_shared_text(
    const std::vector<Extent>& extents) {
  if (!shared_) throw std::logic_error("no shared text to make room in");
  Extent next{size(), ends_.size(), shared_size_};
  std::vector<SharedFiller> fillers = lay_out<SharedFiller>(extents, next);
  if (shared_begin_ + next.bytes > shared_->size()) {
    throw std::logic_error("rows past the end of the shared text");
  }
  shared_size_ = static_cast<std::size_t>(next.bytes);
  return fillers;
}

void Rows::throw_overflow() {
  throw std::logic_error("rows written past the room made for them");
}

std::vector<Rows::Filler> Rows::make_room(const std::vector<Extent>& extents) {
  own_text();
  Extent next{size(), ends_.size(), own_.size()};
  std::vector<Filler> fillers = lay_out<Filler>(extents, next);
  resize_room(own_, next.bytes);
  return fillers;
}

void Rows::Filler::add_row(RowView first, ValuesView second) {
  const JoinedRow row(first, second);
  if (at_.rows == end_.rows || row.bytes() > end_.bytes - at_.bytes ||
      row.values() > end_.values - at_.values) {
    throw_overflow();
  }
  end_in_row(row.bytes() - 1);  // throws for a row too long
  index_row(at_.bytes, at_.values, row.values());
  row.write_text(rows_->own_.data() + place(at_.bytes));
  at_.bytes += row.bytes();
  row.write_ends(rows_->ends_.data() + place(at_.values));
  at_.values += row.values();
}

// Whether each of `pieces` keeps its text in the shared text, right where
// the one before it ends.
bool Rows::continued_by(const std::vector<Rows>& pieces) const {
  if (!shared_) return false;
  std::size_t end = shared_begin_ + shared_size_;
  for (const Rows& piece : pieces) {
    if (piece.empty()) continue;
    if (piece.shared_ != shared_ || piece.shared_begin_ != end) return false;
    end += piece.shared_size_;
  }
  return true;
}
