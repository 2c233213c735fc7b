#ifndef NATJOIN_SQL_REFUSALS_H_
#define NATJOIN_SQL_REFUSALS_H_

// What SQL cannot join as natjoin does. A row of the first relation with
// more or fewer values than its head moves every value that the steps
// append to it; SQL keeps columns in place. Where no step compares a moved
// value the statement still gives natjoin's rows: a missing value is NULL,
// which matches nothing and which concat_ws leaves out, and the extra
// values go into a column of their own.

#include <cstddef>
#include <optional>

#include "sql/columns.h"

// A row that SQL cannot join as natjoin does: its place among the first
// relation's rows, and the comparison that reads another value for it.
struct MovedRow {
  std::size_t row;
  std::size_t step;
  Condition condition;
};

// Returns the first row of the first relation of `columns` for which some
// step compares another value than SQL would, or nothing.
std::optional<MovedRow> find_moved_row(const Columns& columns);

#endif  // NATJOIN_SQL_REFUSALS_H_
