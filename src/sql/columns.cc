// The plan of the query in the terms of a translation to SQL: what each
// step compares, and how many values a row holds before it.
#include "sql/columns.h"

#include <cstddef>
#include <vector>

#include "query/plan.h"
#include "table.h"

Columns columns_of(const QueryPlan& plan) {
  Columns columns;
  for (std::size_t i = 0; i < plan.relations.size(); ++i) {
    columns.relations.push_back(
        plan.indexes[i] == kNoRelation ? nullptr : plan.relations[i]);
  }
  if (columns.relations.empty()) return columns;
  columns.values = plan.values;
  columns.header = plan.header;
  columns.conditions.emplace_back();
  std::size_t values = plan.relations[0]->head.header.size();
  columns.values_before.push_back(0);
  for (const PlanStep& step : plan.steps) {
    std::vector<Condition> conditions;
    for (std::size_t k = 0; k < step.join.left_keys.size(); ++k) {
      const std::size_t position = step.join.left_keys[k];
      conditions.push_back(Condition{position, plan.values[position],
                                     step.join.right_keys[k],
                                     plan.header[position]});
    }
    columns.conditions.push_back(conditions);
    columns.values_before.push_back(values);
    values += step.join.appended.size();
  }
  return columns;
}
