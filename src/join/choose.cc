// Which engine evaluates a join step.
#include <cstddef>
#include <memory>
#include <vector>

#include "join/engines.h"
#include "join/join.h"
#include "join/plan.h"
#include "policy/policy.h"
#include "table.h"

Engine choose_engine(std::size_t left_rows, std::size_t right_rows,
                     const RunPolicy& policy) {
  return policy.joins_from_left(left_rows, right_rows) ? Engine::kLeftGroups
                                                       : Engine::kRightIndex;
}

std::unique_ptr<JoinEngine> build_engine(Engine engine, const Rows& left_rows,
                                         const Rows& right_rows,
                                         const JoinPlan& plan,
                                         RunPolicy policy) {
  if (engine == Engine::kLeftGroups) {
    return build_left_groups(left_rows, right_rows, plan, policy);
  }
  return build_right_index(left_rows, right_rows, plan, policy);
}
