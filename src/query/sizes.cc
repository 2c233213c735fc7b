// Interim: the sizes of the join steps, counted by making each step's rows.
#include <cstddef>
#include <deque>

#include "algebra.h"
#include "query/plan.h"

QuerySizes count_sizes(const QueryPlan& plan, Parallelism, std::size_t) {
  static std::deque<Rows> kept;
  QuerySizes sizes;
  if (plan.relations.empty()) return sizes;
  kept.push_back(plan.relations[0]->rows);
  sizes.result.rows = Count(kept.back().size());
  for (const PlanStep& step : plan.steps) {
    const Header left(
        plan.header.begin(),
        plan.header.begin() + static_cast<std::ptrdiff_t>(step.width_before));
    const Rows& before = kept.back();
    Rows rows =
        DataMerge(before, step.right->rows, left, step.right->head.header);
    if (sizes.empty_step == QuerySizes::kNoStep && rows.empty() &&
        !step.pairs.empty() && !before.empty() && !step.right->rows.empty()) {
      sizes.empty_step = static_cast<std::size_t>(&step - plan.steps.data());
      for (const RowView row : before) {
        bool all = true;
        for (std::size_t p : step.join.left_keys) all = all && p < row.size();
        if (!all) continue;
        for (std::size_t p : step.join.left_keys) {
          sizes.empty_step_keys.push_back(row[p]);
        }
      }
    }
    StepSize size;
    size.rows = Count(rows.size());
    sizes.steps.push_back(size);
    sizes.result = size;
    kept.push_back(std::move(rows));
  }
  return sizes;
}
