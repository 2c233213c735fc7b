#ifndef NATJOIN_SQL_COLUMNS_H_
#define NATJOIN_SQL_COLUMNS_H_

// Where each value of a joined row comes from, and what each join step
// compares, as SQL wants them, read off the plan of the query. It holds for
// every row of the first relation that has as many values as its head;
// refusals.h tells when other rows join differently.

#include <cstddef>
#include <vector>

#include "query/plan.h"
#include "table.h"

// One comparison of a join step: the value at `position` of the rows joined
// so far, which comes from `left`, against column `right` of the step's
// relation. Both are the attribute `attribute`.
struct Condition {
  std::size_t position;
  Source left;
  std::size_t right;
  Attribute attribute;
};

struct Columns {
  // The relation of each name of the query line; null for a name that no
  // relation bears, which joins as an empty relation.
  std::vector<const Table*> relations;
  // The comparisons of each step; the first relation has none.
  std::vector<std::vector<Condition>> conditions;
  // How many values a row joined so far holds before each step.
  std::vector<std::size_t> values_before;
  // The values of a row of the result, in order: the first relation's
  // columns, then those that each step appends.
  std::vector<Source> values;
  // The header of the result.
  Header header;
};

// Returns the columns of the join that `plan` plans, left to right.
Columns columns_of(const QueryPlan& plan);

#endif  // NATJOIN_SQL_COLUMNS_H_
