// Which engine evaluates a join step, and the pieces that both share.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "diagnostics.h"
#include "join/engines.h"
#include "join/join.h"
#include "join/plan.h"
#include "join/records.h"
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

std::vector<RowRange> split_rows(std::size_t rows, std::size_t count) {
  if (count == 0) count = 1;
  if (count > rows) count = rows == 0 ? 1 : rows;
  std::vector<RowRange> ranges;
  ranges.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ranges.push_back(RowRange{rows * i / count, rows * (i + 1) / count});
  }
  return ranges;
}

std::vector<RowRange> split_by_matches(const JoinEngine& engine,
                                       std::size_t rows, std::size_t count) {
  const std::size_t matches = engine.matches_before(rows);
  std::vector<RowRange> ranges;
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= count && begin < rows; ++k) {
    std::size_t end = rows;
    if (k < count) {
      // The first row at which the matches before reach the k-th share.
      const std::size_t share =
          matches / count * k + matches % count * k / count;
      std::size_t low = begin + 1;
      std::size_t high = rows;
      while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (engine.matches_before(middle) >= share) {
          high = middle;
        } else {
          low = middle + 1;
        }
      }
      end = low;
    }
    ranges.push_back(RowRange{begin, end});
    begin = end;
  }
  if (ranges.empty()) ranges.push_back(RowRange{0, 0});
  return ranges;
}

std::size_t checked_rows(std::size_t rows) {
  if (rows >= kNoNumber) throw std::length_error(kTooManyRows);
  return rows;
}
