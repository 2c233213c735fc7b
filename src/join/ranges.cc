// The left rows of a join step cut into ranges for threads to find the
// matches of, evenly by rows or by the matches the engine counts.
#include <cstddef>
#include <vector>

#include "join/join.h"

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
