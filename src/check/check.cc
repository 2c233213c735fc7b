// The order of a check: what the readers reported kept as they read, each
// part judged, the findings put in file order.
#include "check/check.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "algebra.h"
#include "check/seen.h"
#include "diagnostics.h"
#include "scan/reporter.h"

namespace {

// The readers' reports are stored as byte offsets by the Seen methods, and a Checker later judges
// them against the text and the Algebra read from it. Both judge methods check heads and rows
// before the query line, because the row check is handed `heads_as_rows` to fill and the query
// line check consults it for names that no relation bears. The checks append to one vector, which
// is sorted last; the sort is stable, so findings at the same offset stay in the order the checks
// made them.
void in_file_order(std::vector<Finding>& findings) {
  std::stable_sort(
      findings.begin(), findings.end(),
      [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
}

// The heads and rows of the first `count` blocks, whose relations are in
// `algebra`.
void check_blocks(std::string_view text, const Seen& seen,
                  const Algebra& algebra, std::size_t count,
                  std::vector<HeadAsRow>& heads_as_rows,
                  std::vector<Finding>& findings) {
  for (std::size_t i = 0; i < count; ++i) {
    const Table& table = algebra.tables[i];
    check_head(text, seen.blocks[i], &table.head.header, findings);
    check_rows(text, seen.blocks[i], table, heads_as_rows, findings);
  }
}

}  // namespace

void Seen::query_line(std::size_t begin, std::size_t end) {
  query.begin = begin;
  query.end = end;
}

void Seen::query_name(std::size_t start, std::size_t ender) {
  query.names.push_back(NameSeen{start, ender});
}

void Seen::query_name_dropped(std::size_t start, std::size_t end) {
  query.dropped_start = start;
  query.dropped_end = end;
}

// Must come before attribute(), head_closed() and rows() for the same block: they write to
// blocks.back(), which is undefined while `blocks` is empty.
void Seen::block(std::size_t begin) {
  blocks.emplace_back();
  blocks.back().begin = begin;
}

void Seen::attribute(std::size_t name_begin, std::size_t ender) {
  blocks.back().attributes.push_back(AttributeSeen{name_begin, ender});
}

void Seen::head_closed(std::size_t at) { blocks.back().close = at; }

void Seen::rows(std::vector<RowPlace> rows) {
  blocks.back().rows.add(std::move(rows));
}

// The start is taken before `size_` grows, so batches of 3 and 2 rows get starts 0 and 3. The
// starts thus never decrease, which the binary search in operator[] relies on.
void RowsSeen::add(std::vector<RowSeen> batch) {
  starts_.push_back(size_);
  size_ += batch.size();
  batches_.push_back(std::move(batch));
}

const RowSeen& RowsSeen::operator[](std::size_t i) const {
  // `last_` remembers the batch of the previous lookup, so reading rows in sequence seldom
  // searches. It changes even in this const method, so concurrent lookups would race. `i` must be
  // below the number of rows added.
  if (i < starts_[last_] || i >= starts_[last_] + batches_[last_].size()) {
    last_ = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin() -
        1);
  }
  return batches_[last_][i - starts_[last_]];
}

std::size_t line_of(std::string_view text, std::size_t offset) {
  const auto end =
      text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
  return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

Checker::Checker() : seen_(std::make_unique<Seen>()) {}

Checker::~Checker() = default;

Reporter& Checker::reporter() { return *seen_; }

std::vector<Finding> Checker::judge(std::string_view text,
                                    const Algebra& algebra,
                                    Parallelism parallelism) const {
  std::vector<Finding> findings;
  std::vector<HeadAsRow> heads_as_rows;
  // Blocks and relations are paired by index, so only indexes present in both may be visited.
  const std::size_t blocks =
      std::min(seen_->blocks.size(), algebra.tables.size());
  check_blocks(text, *seen_, algebra, blocks, heads_as_rows, findings);
  check_query_line(text, seen_->query, &algebra, heads_as_rows, findings);
  check_relations(algebra, seen_->blocks, parallelism, findings);
  in_file_order(findings);
  return findings;
}

std::vector<Finding> Checker::judge_failed_read(
    std::string_view text, const Algebra& algebra,
    std::size_t error_offset) const {
  std::vector<Finding> findings;
  std::vector<HeadAsRow> heads_as_rows;
  const std::size_t read =
      std::min(seen_->blocks.size(), algebra.tables.size());
  check_blocks(text, *seen_, algebra, read, heads_as_rows, findings);
  if (seen_->query.begin != kNone) {
    // The null algebra keeps names without a relation from being reported, since their relations
    // may stand after the point where reading stopped.
    check_query_line(text, seen_->query, nullptr, heads_as_rows, findings);
  }
  // Only a head fails to read: the last block, whose reading stopped there.
  if (read < seen_->blocks.size()) {
    const BlockSeen& failed = seen_->blocks.back();
    check_head(text, failed, nullptr, findings);
    const std::size_t error_line = line_of(text, error_offset);
    if (error_line > line_of(text, failed.begin)) {
      findings.push_back(
          Finding{failed.begin, finding_head_runs_on(error_line)});
    }
  }
  in_file_order(findings);
  return findings;
}
