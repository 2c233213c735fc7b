// The head-line readers, the generic rows reader and the writers of one
// relation.
#include "table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "diagnostics.h"
#include "rows/rows.h"
#include "scan/scan.h"
#include "scan/text_buffer.h"
#include "utils.h"

namespace {

[[noreturn]] void throw_format_error(char expected, int got) {
  throw FormatError(format_error_text(expected, got));
}

// Formatted one-character extraction: skips whitespace and takes a character.
// When nothing can be taken, `c` keeps its value.
void extract(std::istream& in, int& c) {
  char taken;
  if (in >> taken) c = static_cast<unsigned char>(taken);
}

bool is_type_char(int c) { return is_letter(c) || is_digit(c) || c == '('; }

// The reporter of the text that `in` reads, if it has one.
Reporter* reporter_of(std::istream& in) {
  auto* text = dynamic_cast<TextBuffer*>(in.rdbuf());
  return text == nullptr ? nullptr : text->reporter();
}

// Where the next byte of `in` lies in its text, whose reporter has asked.
std::size_t next_offset(std::istream& in) {
  return static_cast<TextBuffer*>(in.rdbuf())->taken();
}

// Where the byte just taken from `in` lies, or Reporter::kNone when
// nothing could be taken.
std::size_t taken_offset(std::istream& in) {
  return in.fail() ? Reporter::kNone : next_offset(in) - 1;
}

// Appends the values of `row` to `line`, separated by ",".
void append_row(const Row& row, std::string& line) {
  for (Row::size_type i = 0; i < row.size(); ++i) {
    if (i > 0) line += ',';
    line += row[i];
  }
}

}  // namespace

bool operator==(const Attribute& a, const Attribute& b) {
  return a.name == b.name && a.type == b.type;
}

bool operator!=(const Attribute& a, const Attribute& b) { return !(a == b); }

std::istream& operator>>(std::istream& in, Table& table) {
  in >> table.head;
  return in >> table.rows;
}

std::istream& operator>>(std::istream& in, TableHead& head) {
  dropsp(in);
  Reporter* reporter = reporter_of(in);
  if (reporter != nullptr && in.good()) reporter->block(next_offset(in));
  std::string name;
  int c = in.get();
  while (is_letter(c)) {
    name += static_cast<char>(c);
    c = in.get();
  }
  head.name = name;
  in.unget();
  return in >> head.header;
}

std::istream& operator>>(std::istream& in, Header& header) {
  dropsp(in);
  const int open = in.get();
  if (open != '(') throw_format_error('(', open);
  dropsp(in);
  for (;;) {
    Attribute attribute;
    in >> attribute;
    header.push_back(attribute);
    dropsp(in);
    if (in.peek() == ',') in.get();
    if (in.peek() == ')') break;
    // Every attribute takes at least one character, so only a stream that
    // has run dry could keep this loop from reaching the ")".
    if (!in.good()) throw_format_error(')', std::istream::traits_type::eof());
  }
  in.get();
  if (Reporter* reporter = reporter_of(in)) {
    reporter->head_closed(next_offset(in) - 1);
  }
  return in;
}

std::istream& operator>>(std::istream& in, Attribute& attribute) {
  int c = '\0';
  dropsp(in);
  Reporter* reporter = reporter_of(in);
  const std::size_t name_begin =
      reporter != nullptr && in.good() ? next_offset(in) : Reporter::kNone;
  extract(in, c);
  std::string name;
  while (is_letter(c)) {
    name += static_cast<char>(c);
    c = in.get();
  }
  attribute.name = name;
  if (reporter != nullptr) reporter->attribute(name_begin, taken_offset(in));

  dropsp(in);
  extract(in, c);
  std::string type;
  bool opened = false;
  while (is_type_char(c)) {
    type += static_cast<char>(c);
    if (c == '(') opened = true;
    c = in.get();
  }
  if (opened && c != ')') throw_format_error(')', c);
  if (opened) {
    type += ')';
  } else {
    in.unget();
  }
  attribute.type = type;
  return in;
}

std::istream& operator>>(std::istream& in, Rows& rows) {
  dropsp(in);
  if (auto* text = dynamic_cast<TextBuffer*>(in.rdbuf())) {
    read_rows_in_place(in, *text, rows);
    if (text->reporter() != nullptr) text->reporter()->rows_end(text->taken());
    return in;
  }
  std::string line;
  std::getline(in, line);
  for (;;) {
    const char* begin = line.data();
    const char* end = begin + line.size();
    trim_line(begin, end);
    if (in.fail() || begin == end) break;
    add_data_line(rows, begin, end);
    std::getline(in, line);
  }
  return in;
}

std::istream& operator>>(std::istream& in, Row& row) {
  while (!in.fail()) {
    std::string value;
    dropsp(in);
    int c = in.get();
    while (!in.fail() && is_value_char(c)) {
      value += static_cast<char>(c);
      c = in.get();
    }
    row.push_back(value);
  }
  return in;
}

std::ostream& operator<<(std::ostream& out, const Table& table) {
  return out << table.head << '\n' << table.rows;
}

std::ostream& operator<<(std::ostream& out, const TableHead& head) {
  return out << head.name << '(' << head.header << ')';
}

std::ostream& operator<<(std::ostream& out, const Header& header) {
  for (Header::size_type i = 0; i < header.size(); ++i) {
    if (i > 0) out << ", ";
    out << header[i];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Attribute& attribute) {
  return out << attribute.name << ' ' << attribute.type;
}

std::ostream& operator<<(std::ostream& out, const Rows& rows) {
  const std::string_view text = rows.text();
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
  std::string line;
  append_row(row, line);
  return out.write(line.data(), static_cast<std::streamsize>(line.size()));
}
