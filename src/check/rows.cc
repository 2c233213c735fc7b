// Findings on data rows: rows of another size than their head, bytes other
// than ',' that end a value, head lines and header rows read as rows, rows
// separated by tabs or ';', two encodings in one file. A few of each kind
// are told for a relation, then how many more there are.
#include <algorithm>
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
  return row.size() > 1 && all_letters(row[0]) && seen.odd_end != kNoOffset &&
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

// Whether the values of `row`, seen as `seen`, are ended by `separator`
// and ',' alone, the first of them by `separator`, and are as many as
// `attributes`: the row reads as it was meant.
bool separated_by(std::string_view text, const RowSeen& seen, RowView row,
                  std::size_t attributes, char separator) {
  if (seen.odd_end == kNoOffset || text[seen.odd_end] != separator ||
      row.size() != attributes) {
    return false;
  }
  const std::string_view line = text.substr(seen.begin, seen.end - seen.begin);
  const auto ends = std::count(line.begin(), line.end(), separator) +
                    std::count(line.begin(), line.end(), ',');
  return static_cast<std::size_t>(ends) + 1 == row.size();
}

// The separator of the first row of `block` that is separated by a tab
// (as a spreadsheet copies rows) or by ';' (as a spreadsheet saves them
// where ',' is the decimal comma); '\0' when there is none.
char separator_of(std::string_view text, const BlockSeen& block,
                  const Table& table) {
  const std::size_t attributes = table.head.header.size();
  for (std::size_t i = 0; i < block.rows.size() && i < table.rows.size(); ++i) {
    for (const char separator : {'\t', ';'}) {
      if (separated_by(text, block.rows[i], table.rows[i], attributes,
                       separator)) {
        return separator;
      }
    }
  }
  return '\0';
}

// Whether a UTF-8 sequence of two to four bytes starts at `at`.
bool utf8_at(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF5   ? 0
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 0;
  if (length == 0 || at + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return false;
  }
  return true;
}

// The bytes of the sequence at `at`: a UTF-8 one whole, else one byte.
std::string sequence_at(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  if (utf8_at(text, at)) {
    while (end < text.size() &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  return std::string(text.substr(at, end - at));
}

// What a row of a relation is read as beside the head line of another
// relation that stands among its rows: the first row of that relation, or
// a row after it. Told once, at the head, with how many rows follow it.
class HeadAmongRows {
 public:
  void start(const std::string& name, std::size_t offset, bool first_row) {
    name_ = name;
    offset_ = offset;
    first_row_ = first_row;
    rows_ = 0;
    open_ = true;
  }
  // Counts a row after the head; returns whether there is one.
  bool take() {
    if (open_) ++rows_;
    return open_;
  }
  void finish(const std::string& relation, std::vector<Record>& findings) {
    if (!open_) return;
    findings.push_back(
        first_row_ ? finding(offset_, "head_read_as_row",
                             finding_head_read_as_row(relation, rows_))
                   : finding(offset_, "head_among_rows",
                             finding_head_among_rows(name_, relation, rows_)));
    open_ = false;
  }

 private:
  std::string name_;
  std::size_t offset_ = 0;
  bool first_row_ = false;
  std::size_t rows_ = 0;
  bool open_ = false;
};

}  // namespace

Encodings encodings_of(std::string_view text, const Seen& seen,
                       std::size_t count) {
  Encodings encodings;
  for (std::size_t b = 0; b < count && b < seen.blocks.size(); ++b) {
    const RowsSeen& rows = seen.blocks[b].rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t odd = rows[i].odd_end;
      if (odd == kNoOffset ||
          !is_beyond_ascii(static_cast<unsigned char>(text[odd])))
        continue;
      ++encodings.rows;
      std::size_t& first =
          utf8_at(text, odd) ? encodings.utf8 : encodings.single_byte;
      if (first == kNoOffset) first = odd;
    }
  }
  return encodings;
}

void check_encodings(std::string_view text, const Encodings& encodings,
                     std::vector<Record>& findings) {
  if (!encodings.mixed()) return;
  findings.push_back(finding(
      std::max(encodings.utf8, encodings.single_byte), "mixed_encodings",
      finding_mixed_encodings(
          line_of(text, encodings.utf8), sequence_at(text, encodings.utf8),
          line_of(text, encodings.single_byte),
          sequence_at(text, encodings.single_byte), encodings.rows)));
}

void check_rows(std::string_view text, const BlockSeen& block,
                const Table& table, const Encodings& encodings,
                std::vector<HeadAsRow>& heads_as_rows,
                std::vector<Record>& findings) {
  const Header& header = table.head.header;
  const std::string& relation = table.head.name;
  const char separator = separator_of(text, block, table);
  std::size_t first_separated = kNoOffset;
  HeadAmongRows head;
  KindCount sizes(RowKind::kSize);
  KindCount separators(RowKind::kSeparator);
  for (std::size_t i = 0; i < block.rows.size() && i < table.rows.size(); ++i) {
    const RowSeen& seen = block.rows[i];
    const RowView row = table.rows[i];
    if (looks_like_head(text, seen, row)) {
      head.finish(relation, findings);
      const std::string name(row[0]);
      heads_as_rows.push_back(HeadAsRow{name, seen.begin, relation});
      head.start(name, seen.begin, i == 0);
      continue;
    }
    if (head.take()) continue;
    if (i == 0 && holds_names(row, header)) {
      findings.push_back(
          finding(seen.begin, "header_row", finding_header_row(relation)));
    }
    if (separator != '\0' &&
        separated_by(text, seen, row, header.size(), separator)) {
      if (first_separated == kNoOffset) first_separated = seen.begin;
      continue;
    }
    if (encodings.mixed() && seen.odd_end != kNoOffset &&
        is_beyond_ascii(static_cast<unsigned char>(text[seen.odd_end]))) {
      continue;
    }
    if (no_break_space_at(text, seen.odd_end) > 0) {
      // What the space splits is told with it.
      if (separators.tell(seen.odd_end)) {
        findings.push_back(finding(seen.odd_end, "no_break_space",
                                   finding_no_break_space(SpaceIn::kRow)));
      }
      continue;
    }
    if (row.size() != header.size()) {
      if (sizes.tell(seen.begin)) {
        findings.push_back(
            finding(seen.begin, "row_size",
                    finding_row_size(row.size(), header.size())));
      }
    }
    if (seen.odd_end != kNoOffset &&
        (separator == '\0' || text[seen.odd_end] != separator)) {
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
  head.finish(relation, findings);
  if (first_separated != kNoOffset) {
    findings.push_back(finding(
        first_separated,
        separator == '\t' ? "tab_separated" : "semicolon_separated",
        finding_rows_separated_by(separator, relation), Record::Kind::kNote));
  }
  sizes.finish(relation, findings);
  separators.finish(relation, findings);
}
