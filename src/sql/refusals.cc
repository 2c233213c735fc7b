// Each size of row of the first relation is followed through the steps
// once: what natjoin compares depends on the size alone.
#include "sql/refusals.h"

#include <cstddef>
#include <optional>
#include <set>

#include "join/plan.h"
#include "query/plan.h"
#include "sql/columns.h"
#include "table.h"

namespace {

constexpr Source kMissing{kNoStep, kNoColumn};

// What natjoin reads at `position` of a row joined so far whose first
// relation's row has `size` values, before step `step`: that row's values,
// then those appended, then nothing.
Source natjoin_reads(const Columns& columns, std::size_t size, std::size_t step,
                     std::size_t position) {
  if (position < size) return Source{0, position};
  const std::size_t own = columns.relations[0]->head.header.size();
  const std::size_t appended = own + (position - size);
  return appended < columns.values_before[step] ? columns.values[appended]
                                                : kMissing;
}

// What the statement reads there: the first relation's columns stay in
// place, and those that such a row lacks are NULL.
Source sql_reads(const Columns& columns, std::size_t size,
                 std::size_t position) {
  const std::size_t own = columns.relations[0]->head.header.size();
  if (position < own && position >= size) return kMissing;
  return columns.values[position];
}

// The first comparison that a row of `size` values makes differently, as
// a moved row at row 0.
std::optional<MovedRow> moved_by_size(const Columns& columns,
                                      std::size_t size) {
  for (std::size_t step = 1; step < columns.conditions.size(); ++step) {
    for (const Condition& c : columns.conditions[step]) {
      if (natjoin_reads(columns, size, step, c.position) !=
          sql_reads(columns, size, c.position)) {
        return MovedRow{0, step, c};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<MovedRow> find_moved_row(const Columns& columns) {
  if (columns.relations.empty() || columns.relations[0] == nullptr) {
    return std::nullopt;
  }
  const Table& first = *columns.relations[0];
  std::set<std::size_t> harmless{first.head.header.size()};
  for (std::size_t i = 0; i < first.rows.size(); ++i) {
    const std::size_t size = first.rows[i].size();
    if (harmless.count(size) != 0) continue;
    std::optional<MovedRow> moved = moved_by_size(columns, size);
    if (moved) {
      moved->row = i;
      return moved;
    }
    harmless.insert(size);
  }
  return std::nullopt;
}
