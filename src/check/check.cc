// The order of a check: what the readers reported kept as they read, each
// part judged, the findings put in file order.
#include "check/check.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "algebra.h"
#include "check/parts.h"
#include "diagnostics.h"
#include "policy/policy.h"
#include "scan/reporter.h"
#include "utils.h"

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
  const Encodings encodings = encodings_of(text, seen, count);
  for (std::size_t i = 0; i < count; ++i) {
    const Table& table = algebra.tables[i];
    check_head(text, seen.blocks[i], &table.head.header, findings);
    check_rows(text, seen.blocks[i], table, encodings, heads_as_rows, findings);
  }
  check_encodings(text, encodings, findings);
}

// The empty line after the rows of `before` that makes `failed`, a line
// that starts with a value and holds no "(", be read as a head line; kNoOffset
// when there is none.
std::size_t empty_line_before(std::string_view text, const BlockSeen& before,
                              const BlockSeen& failed) {
  if (before.rows.size() == 0 || failed.begin >= text.size() ||
      !is_value_char(static_cast<unsigned char>(text[failed.begin]))) {
    return kNoOffset;
  }
  const std::size_t line_end =
      text.find('\n', before.rows[before.rows.size() - 1].end);
  if (line_end == std::string_view::npos || line_end >= failed.begin) {
    return kNoOffset;
  }
  const std::size_t failed_end = text.find('\n', failed.begin);
  if (text.substr(failed.begin, failed_end - failed.begin).find('(') !=
      std::string_view::npos) {
    return kNoOffset;
  }
  return line_end + 1;
}

// The findings that say a head is read out of step: the rest of its line
// is then read as a row, which the head's finding stands for.
bool says_out_of_step(const Record& record) {
  static constexpr std::string_view kCodes[] = {
      "name_split", "name_cut", "head_without_types", "sql_head"};
  return std::find(std::begin(kCodes), std::end(kCodes),
                   std::string_view(record.code)) != std::end(kCodes);
}

// What is told of a row, which the rest of a head line read out of step is
// read as.
bool tells_of_a_row(const Record& record) {
  static constexpr std::string_view kCodes[] = {
      "row_size", "value_separator", "empty_key", "more_rows", "header_row"};
  return std::find(std::begin(kCodes), std::end(kCodes),
                   std::string_view(record.code)) != std::end(kCodes);
}

// Drops what follows from a head read out of step, which its finding
// stands for: what is told of the rest of its line, read as a row, and the
// sizes of its rows, which a head of other attributes gives. One slip, one
// finding.
void fold_heads_out_of_step(std::string_view text, const Seen& seen,
                            std::vector<Record>& findings) {
  struct Folded {
    std::size_t begin;      // the head line's
    std::size_t line_end;   // the head line's
    std::size_t block_end;  // where the next block starts
  };
  std::vector<Folded> folded;
  for (const Record& r : findings) {
    if (!says_out_of_step(r)) continue;
    // The block whose head line holds the finding: the last to begin
    // before it. Blocks are in file order.
    const auto after =
        std::upper_bound(seen.blocks.begin(), seen.blocks.end(), r.offset,
                         [](std::size_t at, const BlockSeen& block) {
                           return at < block.begin;
                         });
    if (after == seen.blocks.begin()) continue;
    const std::size_t begin = std::prev(after)->begin;
    const std::size_t line_end = std::min(text.find('\n', begin), text.size());
    if (r.offset >= line_end) continue;
    const std::size_t block_end =
        after == seen.blocks.end() ? text.size() : after->begin;
    folded.push_back(Folded{begin, line_end, block_end});
  }
  if (folded.empty()) return;
  const auto follows = [&](const Record& r) {
    for (const Folded& head : folded) {
      if (r.offset < head.begin) continue;
      if (r.offset < head.line_end && tells_of_a_row(r)) return true;
      const std::string_view code(r.code);
      if (r.offset < head.block_end &&
          (code == "row_size" || code == "more_rows")) {
        return true;
      }
    }
    return false;
  };
  findings.erase(std::remove_if(findings.begin(), findings.end(), follows),
                 findings.end());
}

}  // namespace

std::size_t line_of(std::string_view text, std::size_t offset) {
  const auto end =
      text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
  return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

std::vector<Record> judge(std::string_view text, const Algebra& algebra,
                          const Seen& seen, const QueryPlan& plan,
                          const QuerySizes& sizes, RunPolicy policy) {
  std::vector<Record> findings;
  std::vector<HeadAsRow> heads_as_rows;
  const std::size_t blocks =
      std::min(seen.blocks.size(), algebra.tables.size());
  check_blocks(text, seen, algebra, blocks, heads_as_rows, findings);
  check_query_line(text, seen.query, &algebra, &plan, heads_as_rows, findings);
  check_relations(algebra, seen.blocks, plan, sizes, heads_as_rows, policy,
                  findings);
  fold_heads_out_of_step(text, seen, findings);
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
  if (seen.query.begin != kNoOffset) {
    check_query_line(text, seen.query, nullptr, nullptr, heads_as_rows,
                     findings);
  }
  // Only a head fails to read: the last block, whose reading stopped there.
  if (read < seen.blocks.size()) {
    const BlockSeen& failed = seen.blocks.back();
    check_head(text, failed, nullptr, findings);
    const std::size_t error_line = line_of(text, error_offset);
    const std::size_t empty =
        read == 0 ? kNoOffset
                  : empty_line_before(text, seen.blocks[read - 1], failed);
    if (empty != kNoOffset) {
      findings.push_back(finding(
          failed.begin, "empty_line_in_rows",
          finding_empty_line_in_rows(line_of(text, empty),
                                     algebra.tables[read - 1].head.name)));
    } else if (error_line > line_of(text, failed.begin)) {
      findings.push_back(finding(failed.begin, "head_runs_on",
                                 finding_head_runs_on(error_line)));
    }
  }
  fold_heads_out_of_step(text, seen, findings);
  in_file_order(findings);
  return findings;
}
