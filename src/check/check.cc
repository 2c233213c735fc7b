// The order of a check: what the readers reported kept as they read, each
// part judged, the findings put in file order.
#include "check/check.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "algebra.h"
#include "check/parts.h"
#include "diagnostics.h"
#include "scan/reporter.h"

namespace {

void in_file_order(std::vector<Record>& findings) {
  std::stable_sort(
      findings.begin(), findings.end(),
      [](const Record& a, const Record& b) { return a.offset < b.offset; });
}

// The heads and rows of the first `count` blocks, whose relations are in
// `algebra`.
void check_blocks(std::string_view text, const Seen& seen,
                  const Algebra& algebra, std::size_t count,
                  std::vector<HeadAsRow>& heads_as_rows,
                  std::vector<Record>& findings) {
  for (std::size_t i = 0; i < count; ++i) {
    const Table& table = algebra.tables[i];
    check_head(text, seen.blocks[i], &table.head.header, findings);
    check_rows(text, seen.blocks[i], table, heads_as_rows, findings);
  }
}

}  // namespace

std::size_t line_of(std::string_view text, std::size_t offset) {
  const auto end =
      text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
  return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

std::vector<Record> judge(std::string_view text, const Algebra& algebra,
                          const Seen& seen, const QueryPlan& plan,
                          const QuerySizes& sizes, Parallelism parallelism) {
  std::vector<Record> findings;
  std::vector<HeadAsRow> heads_as_rows;
  const std::size_t blocks =
      std::min(seen.blocks.size(), algebra.tables.size());
  check_blocks(text, seen, algebra, blocks, heads_as_rows, findings);
  check_query_line(text, seen.query, &algebra, &plan, heads_as_rows, findings);
  check_relations(algebra, seen.blocks, plan, sizes, parallelism, findings);
  in_file_order(findings);
  return findings;
}

std::vector<Record> judge_failed_read(std::string_view text,
                                      const Algebra& algebra, const Seen& seen,
                                      std::size_t error_offset) {
  std::vector<Record> findings;
  std::vector<HeadAsRow> heads_as_rows;
  const std::size_t read = std::min(seen.blocks.size(), algebra.tables.size());
  check_blocks(text, seen, algebra, read, heads_as_rows, findings);
  if (seen.query.begin != kNone) {
    check_query_line(text, seen.query, nullptr, nullptr, heads_as_rows,
                     findings);
  }
  // Only a head fails to read: the last block, whose reading stopped there.
  if (read < seen.blocks.size()) {
    const BlockSeen& failed = seen.blocks.back();
    check_head(text, failed, nullptr, findings);
    const std::size_t error_line = line_of(text, error_offset);
    if (error_line > line_of(text, failed.begin)) {
      findings.push_back(finding(failed.begin, "head_runs_on",
                                 finding_head_runs_on(error_line)));
    }
  }
  in_file_order(findings);
  return findings;
}
