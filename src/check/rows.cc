// Findings on data rows: rows of another size than their head, bytes other
// than ',' that end a value, head lines and header rows read as rows. A few
// of each kind are told for a relation, then how many more there are.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/parts.h"
#include "diagnostics.h"
#include "table.h"
#include "utils.h"

namespace {

bool all_letters(std::string_view value) {
  for (const char c : value) {
    if (!is_letter(static_cast<unsigned char>(c))) return false;
  }
  return !value.empty();
}

// Whether `row`, seen as `seen`, was written as a head line: a name of
// letters ended by "(", and a line that ends with ")".
bool looks_like_head(std::string_view text, const RowSeen& seen, RowView row) {
  return row.size() > 1 && all_letters(row[0]) && seen.odd_end != kNone &&
         seen.odd_end == seen.begin + row[0].size() &&
         text[seen.odd_end] == '(' && text[seen.end - 1] == ')';
}

// Whether `row` holds the names of `header`, as the first line of a CSV
// export does.
bool holds_names(RowView row, const Header& header) {
  if (row.size() != header.size() || header.empty()) return false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (header[i].name.empty() ||
        lower_case(row[i]) != lower_case(header[i].name)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> values_of(RowView row) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < row.size(); ++i) values.emplace_back(row[i]);
  return values;
}

// Tells the first kShownPerKind findings of a kind, then once how many more
// there were, at the first that was not told.
class KindCount {
 public:
  explicit KindCount(RowKind kind) : kind_(kind) {}

  // Counts a finding of the kind at `offset`; returns whether it is told.
  bool tell(std::size_t offset) {
    if (count_ == kShownPerKind) first_untold_ = offset;
    return ++count_ <= kShownPerKind;
  }

  void finish(const std::string& relation, std::vector<Record>& findings) {
    if (count_ <= kShownPerKind) return;
    findings.push_back(
        finding(first_untold_, "more_rows",
                finding_more_rows(count_ - kShownPerKind, relation, kind_)));
  }

 private:
  RowKind kind_;
  std::size_t count_ = 0;
  std::size_t first_untold_ = 0;
};

}  // namespace

void check_rows(std::string_view text, const BlockSeen& block,
                const Table& table, std::vector<HeadAsRow>& heads_as_rows,
                std::vector<Record>& findings) {
  const Header& header = table.head.header;
  const std::string& relation = table.head.name;
  KindCount sizes(RowKind::kSize);
  KindCount separators(RowKind::kSeparator);
  for (std::size_t i = 0; i < block.rows.size() && i < table.rows.size(); ++i) {
    const RowSeen& seen = block.rows[i];
    const RowView row = table.rows[i];
    if (looks_like_head(text, seen, row)) {
      const std::string name(row[0]);
      heads_as_rows.push_back(HeadAsRow{name, seen.begin, relation});
      findings.push_back(
          finding(seen.begin, i == 0 ? "head_read_as_row" : "head_among_rows",
                  i == 0 ? finding_head_read_as_row(relation)
                         : finding_head_among_rows(name, relation)));
    } else if (i == 0 && holds_names(row, header)) {
      findings.push_back(
          finding(seen.begin, "header_row", finding_header_row(relation)));
    }
    if (row.size() != header.size()) {
      if (sizes.tell(seen.begin)) {
        findings.push_back(
            finding(seen.begin, "row_size",
                    finding_row_size(row.size(), header.size())));
      }
    }
    if (seen.odd_end != kNone) {
      if (separators.tell(seen.odd_end)) {
        findings.push_back(finding(
            seen.odd_end, "value_separator",
            finding_value_separator(
                text[seen.odd_end],
                std::string(text.substr(seen.begin, seen.end - seen.begin)),
                values_of(row))));
      }
    }
  }
  sizes.finish(relation, findings);
  separators.finish(relation, findings);
}
