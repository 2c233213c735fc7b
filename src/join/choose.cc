// Which engine evaluates a join step.
#include <cstddef>
#include <memory>
#include <vector>

#include "join/engines.h"
#include "join/join.h"
#include "join/plan.h"
#include "table.h"

namespace {

// Up to this many left rows, whose key table then stays in the cache, and
// at least this many times as many right rows, the join is evaluated from
// the left; otherwise the right rows are indexed. Measured: 1,000 left rows
// against 4M right rows take half the time from the left, 128k a fifth
// less; 1M against 4M, and 128k against 200k, take longer.
constexpr std::size_t kFewLeftRows = std::size_t{1} << 17;
constexpr std::size_t kManyMoreRightRows = 4;

}  // namespace

Engine choose_engine(std::size_t left_rows, std::size_t right_rows) {
  if (left_rows <= kFewLeftRows &&
      right_rows >= kManyMoreRightRows * left_rows) {
    return Engine::kLeftGroups;
  }
  return Engine::kRightIndex;
}

std::unique_ptr<JoinEngine> build_engine(Engine engine, const Rows& left_rows,
                                         const Rows& right_rows,
                                         const JoinPlan& plan,
                                         Parallelism parallelism) {
  if (engine == Engine::kLeftGroups) {
    return build_left_groups(left_rows, right_rows, plan, parallelism);
  }
  return build_right_index(left_rows, right_rows, plan, parallelism);
}
