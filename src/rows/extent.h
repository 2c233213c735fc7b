#ifndef NATJOIN_ROWS_EXTENT_H_
#define NATJOIN_ROWS_EXTENT_H_

// What a part of the rows adds, counted before room is made for it, so
// that threads can then fill their parts of one list at once (rows/fill.h).

#include <cstdint>

#include "rows/joined_row.h"
#include "rows/rows.h"

// The rows, values and bytes of text of a part, and whether its rows all
// hold as many values, which lets room made for them keep no first value
// of each. Counted in 64 bits, so that a join's count stays right where
// size_t has 32 and the rows could never be held.
struct Rows::Extent {
  std::uint64_t rows = 0;
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
  // The values of each row, while all rows counted hold as many.
  std::uint64_t width = 0;
  bool mixed = false;

  // Counts a row of `row_values` values and `row_bytes` bytes, its line
  // end included.
  void add_row(std::uint64_t row_values, std::uint64_t row_bytes) {
    if (rows == 0) {
      width = row_values;
    } else if (row_values != width) {
      mixed = true;
    }
    ++rows;
    values += row_values;
    bytes += row_bytes;
  }

  // Counts a row as Rows::add_row() would add it.
  void add_row(RowView first, ValuesView second) {
    const JoinedRow row(first, second);
    add_row(row.values(), row.bytes());
  }
};

#endif  // NATJOIN_ROWS_EXTENT_H_
