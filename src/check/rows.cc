// Findings on data rows: rows of another size than their head, bytes other
// than ',' that end a value, and head lines read as rows. A few of each kind
// are told for a relation, then how many more there are.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/findings.h"
#include "diagnostics.h"
#include "table.h"
#include "utils.h"

namespace {

bool is_space_at(std::string_view text, std::size_t i) {
  return is_space(static_cast<unsigned char>(text[i]));
}

bool is_value_at(std::string_view text, std::size_t i) {
  return is_value_char(static_cast<unsigned char>(text[i]));
}

// One trimmed data line [begin, end) split as the row reader splits it:
// its values and the position of each byte that ended one.
struct SplitLine {
  std::vector<std::string> values;
  std::vector<std::size_t> enders;
};

SplitLine split(std::string_view text, std::size_t begin, std::size_t end) {
  SplitLine line;
  std::size_t p = begin;
  for (;;) {
    while (p < end && is_space_at(text, p)) ++p;
    const std::size_t start = p;
    while (p < end && is_value_at(text, p)) ++p;
    line.values.emplace_back(text.substr(start, p - start));
    if (p == end) return line;
    line.enders.push_back(p);
    ++p;
    if (p == end) {
      line.values.emplace_back();
      return line;
    }
  }
}

bool looks_like_head(std::string_view text, std::size_t begin,
                     std::size_t end) {
  std::size_t p = begin;
  while (p < end && is_letter(static_cast<unsigned char>(text[p]))) ++p;
  if (p == begin) return false;
  while (p < end && is_space_at(text, p)) ++p;
  return p < end && text[p] == '(' && text[end - 1] == ')';
}

// Tells the first kShownPerKind findings of a kind, then once how many more
// there were, at the first that was not told.
class KindCount {
 public:
  explicit KindCount(RowKind kind) : kind_(kind) {}

  void add(std::vector<Finding>& findings, Finding finding) {
    if (count_ < kShownPerKind) findings.push_back(std::move(finding));
    if (count_ == kShownPerKind) first_untold_ = finding.offset;
    ++count_;
  }

  void finish(const std::string& relation, std::vector<Finding>& findings) {
    if (count_ <= kShownPerKind) return;
    findings.push_back(
        Finding{first_untold_,
                finding_more_rows(count_ - kShownPerKind, relation, kind_)});
  }

 private:
  RowKind kind_;
  std::size_t count_ = 0;
  std::size_t first_untold_ = 0;
};

}  // namespace

void check_rows(std::string_view text, const BlockLayout& block,
                const Table& table, std::vector<Finding>& findings) {
  const std::size_t attributes = table.head.header.size();
  KindCount sizes(RowKind::kSize);
  KindCount separators(RowKind::kSeparator);
  std::size_t p = block.head_end;
  while (p < block.rows_end && is_space_at(text, p)) ++p;
  bool first = true;
  while (p < block.rows_end) {
    std::size_t next = text.find('\n', p);
    if (next == std::string::npos || next > block.rows_end) {
      next = block.rows_end;
    }
    std::size_t begin = p;
    std::size_t end = next;
    while (begin < end && is_space_at(text, begin)) ++begin;
    while (end > begin && is_space_at(text, end - 1)) --end;
    if (begin == end) break;
    if (first && looks_like_head(text, begin, end)) {
      findings.push_back(
          Finding{begin, finding_head_read_as_row(table.head.name)});
    }
    first = false;
    const SplitLine line = split(text, begin, end);
    if (line.values.size() != attributes) {
      sizes.add(findings, Finding{begin, finding_row_size(line.values.size(),
                                                          attributes)});
    }
    for (std::size_t at : line.enders) {
      if (text[at] == ',') continue;
      separators.add(
          findings,
          Finding{at,
                  finding_value_separator(
                      text[at], std::string(text.substr(begin, end - begin)),
                      line.values)});
      break;
    }
    p = next + 1;
  }
  sizes.finish(table.head.name, findings);
  separators.finish(table.head.name, findings);
}
