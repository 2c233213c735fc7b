#ifndef NATJOIN_ROWS_VALUE_END_H_
#define NATJOIN_ROWS_VALUE_END_H_

// A value's end as Rows keeps it, for the code that adds rows by their
// value ends (Rows::add_value_end(), the fillers of rows/fill.h).

#include <cstdint>
#include <stdexcept>

#include "diagnostics.h"

// A value's end, counted from the start of its row, as Rows keeps it.
// Throws std::length_error for a row of 4 GiB or more.
inline std::uint32_t end_in_row(std::uint64_t end) {
  if (end > UINT32_MAX) throw std::length_error(kRowTooLong);
  return static_cast<std::uint32_t>(end);
}

#endif  // NATJOIN_ROWS_VALUE_END_H_
