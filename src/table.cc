#include "table.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

#include "utils.h"

namespace {

// The end of input has no character of its own, so the message names it.
[[noreturn]] void throw_format_error(char expected, int got) {
  std::string message = "Format error: '";
  message += expected;
  message += "' expected, '";
  if (got == std::istream::traits_type::eof()) {
    message += "end of input";
  } else {
    message += static_cast<char>(got);
  }
  message += "' got instead.";
  throw FormatError(message);
}

// Formatted one-character extraction: skips whitespace and takes a character.
// When nothing can be taken, `c` keeps its value.
void extract(std::istream& in, int& c) {
  char taken;
  if (in >> taken) c = static_cast<unsigned char>(taken);
}

bool is_type_char(int c) { return is_letter(c) || is_digit(c) || c == '('; }

bool is_value_char(int c) { return is_letter(c) || is_digit(c) || c == '\''; }

bool is_space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

bool is_value_byte(char c) {
  return is_value_char(static_cast<unsigned char>(c));
}

// Calls `value(start, stop)` for each value of the data line [begin, end),
// in order, as the row reader takes them from a stream.
template <typename Value>
void for_each_value(const char* begin, const char* end, Value value) {
  const char* p = begin;
  for (;;) {
    while (p < end && is_space_byte(*p)) ++p;
    const char* start = p;
    while (p < end && is_value_byte(*p)) ++p;
    value(start, p);
    // The byte that ends a value is dropped; the end of the line ends the
    // row. A value that ends at the last byte is followed by an empty one.
    if (p == end) return;
    ++p;
    if (p == end) {
      value(p, p);
      return;
    }
  }
}

// Rows go to the stream in pieces of this size: one stream operation per
// value would cost more than the join itself.
constexpr std::size_t kChunk = 1 << 16;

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
  return in;
}

std::istream& operator>>(std::istream& in, Attribute& attribute) {
  int c = '\0';
  dropsp(in);
  extract(in, c);
  std::string name;
  while (is_letter(c)) {
    name += static_cast<char>(c);
    c = in.get();
  }
  attribute.name = name;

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
  std::string line;
  std::getline(in, line);
  for (;;) {
    const char* begin = line.data();
    const char* end = begin + line.size();
    while (begin < end && is_space_byte(*begin)) ++begin;
    while (end > begin && is_space_byte(end[-1])) --end;
    if (in.fail() || begin == end) break;
    rows.push_back(split_row(begin, end));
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

Row split_row(const char* begin, const char* end) {
  std::size_t count = 0;
  for_each_value(begin, end, [&count](const char*, const char*) { ++count; });
  Row row;
  row.reserve(count);
  for_each_value(begin, end, [&row](const char* start, const char* stop) {
    row.emplace_back(start, stop);
  });
  return row;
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
  RowWriter writer(out);
  for (const Row& row : rows) writer.write(row);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
  std::string line;
  append_row(row, line);
  return out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

RowWriter::RowWriter(std::ostream& out) : out_(out) {
  buffer_.reserve(kChunk + 4096);
}

RowWriter::~RowWriter() { flush(); }

void RowWriter::write(const Row& row) {
  append_row(row, buffer_);
  buffer_ += '\n';
  if (buffer_.size() >= kChunk) flush();
}

void RowWriter::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}
