#ifndef NATJOIN_ROWS_PIECE_COPY_H_
#define NATJOIN_ROWS_PIECE_COPY_H_

// Pieces of rows read side by side, each into a list of its own, then
// copied in order into room that Rows::make_room_for() made for them.

#include <cstddef>

#include "rows/rows.h"

// The copy of one of several pieces of rows into room made for it after
// the rows. The copies of different pieces may be done at once, each by a
// thread of its own.
class Rows::PieceCopy {
 public:
  void copy() const { rows_->copy_index(*piece_, first_row_, at_); }

 private:
  friend class Rows;
  PieceCopy(Rows& rows, const Rows& piece, std::size_t first_row, Span at)
      : rows_(&rows), piece_(&piece), first_row_(first_row), at_(at) {}

  Rows* rows_;
  const Rows* piece_;
  std::size_t first_row_;
  Span at_;
};

#endif  // NATJOIN_ROWS_PIECE_COPY_H_
