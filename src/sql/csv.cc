// The CSV writer. A row in written form is already its values joined by
// ',', so most rows go out as their number and one copy of their line.
#include "sql/csv.h"

#include <charconv>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "rows/rows.h"
#include "table.h"

const char kRowColumn[] = "natjoin_row";
const char kRestColumn[] = "rest";
const char kMissingValue[] = "\\N";

namespace {

// Text is handed to the stream a large piece at a time: a call per row
// would cost more than the row.
constexpr std::size_t kPiece = 1 << 20;

void add_number(std::string& text, std::size_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

// The first `count` values of `row` and \N for each it lacks, each after
// a ','.
void add_values(std::string& text, RowView row, std::size_t count) {
  const std::size_t held = row.size() < count ? row.size() : count;
  if (held > 0) {
    text += ',';
    text.append(row.line().substr(0, row.ends()[held - 1]));
  }
  for (std::size_t i = held; i < count; ++i) {
    text += ',';
    text += kMissingValue;
  }
}

void add_rest(std::string& text, RowView row, std::size_t count) {
  text += ',';
  if (row.size() <= count) {
    text += kMissingValue;
    return;
  }
  const std::size_t start = count == 0 ? 0 : row.ends()[count - 1] + 1;
  text += '"';
  text.append(row.line().substr(start));
  text += '"';
}

}  // namespace

std::string value_column(std::size_t i) { return "c" + std::to_string(i + 1); }

// A row's number takes at most 20 digits, a missing value 3 bytes with
// its ',', the column of extra values 3 bytes besides them.
std::size_t longest_csv_line(const Table& table, bool with_rest) {
  const std::size_t count = table.head.header.size();
  std::size_t longest = 0;
  for (const RowView row : table.rows) {
    if (row.line().size() > longest) longest = row.line().size();
  }
  return 20 + longest + 3 * count + (with_rest ? 4 : 0) + 1;
}

void write_csv(std::ostream& out, const Table& table, bool with_rest) {
  const std::size_t count = table.head.header.size();
  std::string text = kRowColumn;
  for (std::size_t i = 0; i < count; ++i) text += ',' + value_column(i);
  if (with_rest) text += std::string(",") + kRestColumn;
  text += '\n';
  std::size_t number = 0;
  for (const RowView row : table.rows) {
    add_number(text, ++number);
    add_values(text, row, count);
    if (with_rest) add_rest(text, row, count);
    text += '\n';
    if (text.size() >= kPiece) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
