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

// The place in `text` of the byte `got` just taken from it, or of the end
// of the text when the input ended instead.
std::size_t place_of(const TextBuffer& text, int got) {
  // taken() counts the bytes taken so far, so the last one lies one before it. In the text "ab",
  // an error at "b" gives 1 and one at the end gives 2.
  return got == std::istream::traits_type::eof() ? text.text()->size()
                                                 : text.taken() - 1;
}

[[noreturn]] void throw_format_error(char expected, int got,
                                     const TextBuffer* text) {
  throw FormatError(format_error_text(expected, got),
                    text == nullptr ? kNoOffset : place_of(*text, got));
}

// Formatted one-character extraction: skips whitespace and takes a character.
// When nothing can be taken, `c` keeps its value.
void extract(std::istream& in, int& c) {
  // Going through unsigned char keeps bytes above 127 positive: 0xFF becomes 255 and cannot be
  // mistaken for the end of input, which is negative.
  char taken;
  if (in >> taken) c = static_cast<unsigned char>(taken);
}

// The "(" belongs to a type but the ")" does not, so a run of these characters stops at the ")"
// and read_attribute decides whose it is.
bool is_type_char(int c) { return is_letter(c) || is_digit(c) || c == '('; }

// The reporter of `text`, if it is read in place and has one.
Reporter* reporter_of(const TextBuffer* text) {
  return text == nullptr ? nullptr : text->reporter();
}

// Where the byte just taken from `in`, over `text`, lies, or
// kNoOffset when nothing could be taken.
std::size_t taken_offset(const std::istream& in, const TextBuffer& text) {
  return in.fail() ? kNoOffset : text.taken() - 1;
}

// Declared ahead because the stream operators call both readers before their definitions, which
// follow where the unnamed namespace is opened again.
std::istream& read_header(std::istream& in, Header& header,
                          const TextBuffer* text);
std::istream& read_attribute(std::istream& in, Attribute& attribute,
                             const TextBuffer* text);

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
  // The head reader stops right behind the ")". The rest of that line is left to read_rows, which
  // skips whitespace before the first row.
  read_head(in, table.head, nullptr);
  return read_rows(in, table.rows, nullptr);
}

std::istream& operator>>(std::istream& in, TableHead& head) {
  return read_head(in, head, nullptr);
}

std::istream& operator>>(std::istream& in, Header& header) {
  return read_header(in, header, nullptr);
}

std::istream& operator>>(std::istream& in, Attribute& attribute) {
  return read_attribute(in, attribute, nullptr);
}

std::istream& operator>>(std::istream& in, Rows& rows) {
  return read_rows(in, rows, nullptr);
}

std::istream& read_head(std::istream& in, TableHead& head, TextBuffer* text) {
  dropsp(in);
  Reporter* reporter = reporter_of(text);
  // Reported after the whitespace is skipped, so the offset is that of the block's first byte. A
  // stream that has run out reports no block.
  if (reporter != nullptr && in.good()) reporter->block(text->taken());
  std::string name;
  int c = in.get();
  while (is_letter(c)) {
    name += static_cast<char>(c);
    c = in.get();
  }
  head.name = name;
  // Gives back the character that ended the name, normally the "(" that read_header takes next. At
  // the end of input the stream has already failed and nothing comes back, so read_header meets
  // the end too and throws the "(" error. A head without a name passes with an empty one.
  in.unget();
  return read_header(in, head.header, text);
}

namespace {

std::istream& read_header(std::istream& in, Header& header,
                          const TextBuffer* text) {
  dropsp(in);
  const int open = in.get();
  if (open != '(') throw_format_error('(', open, text);
  dropsp(in);
  for (;;) {
    Attribute attribute;
    read_attribute(in, attribute, text);
    header.push_back(attribute);
    dropsp(in);
    // The comma may be absent: "a int, b int" and "a int b int" both give two attributes. Only one
    // is taken here, so a second comma would be read as part of the next attribute.
    if (in.peek() == ',') in.get();
    if (in.peek() == ')') break;
    // Every attribute takes at least one character, so only a stream that
    // has run dry could keep this loop from reaching the ")".
    if (!in.good()) {
      throw_format_error(')', std::istream::traits_type::eof(), text);
    }
  }
  // Takes the ")" that peek() saw, so that the last byte taken is the one whose place is reported.
  in.get();
  if (Reporter* reporter = reporter_of(text)) {
    reporter->head_closed(text->taken() - 1);
  }
  return in;
}

std::istream& read_attribute(std::istream& in, Attribute& attribute,
                             const TextBuffer* text) {
  int c = '\0';
  dropsp(in);
  Reporter* reporter = reporter_of(text);
  const std::size_t name_begin =
      reporter != nullptr && in.good() ? text->taken() : kNoOffset;
  extract(in, c);
  std::string name;
  while (is_letter(c)) {
    name += static_cast<char>(c);
    c = in.get();
  }
  attribute.name = name;
  if (reporter != nullptr) {
    reporter->attribute(name_begin, taken_offset(in, *text));
  }

  dropsp(in);
  extract(in, c);
  std::string type;
  bool opened = false;
  while (is_type_char(c)) {
    type += static_cast<char>(c);
    if (c == '(') opened = true;
    c = in.get();
  }
  if (opened && c != ')') throw_format_error(')', c, text);
  if (opened) {
    type += ')';
  } else {
    in.unget();
  }
  attribute.type = type;
  return in;
}

}  // namespace

std::istream& read_rows(std::istream& in, Rows& rows, TextBuffer* text) {
  dropsp(in);
  // Both branches start behind the same whitespace. The in-place one also reports where the block
  // ended; the other works on any stream, line by line, with nothing to report to.
  if (text != nullptr) {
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
    // A last line without a line end still counts, because getline fails only when it takes
    // nothing; the next call then ends the loop. The blank line that ends the block has been taken
    // from the stream by now, so the next head is read from behind it.
    if (in.fail() || begin == end) break;
    // `begin` and `end` point into `line` and hold until the next getline changes it.
    add_data_line(rows, begin, end);
    std::getline(in, line);
  }
  return in;
}

// The last value is pushed after the stream has failed, which is what ends the loop. Two
// separators therefore give three values: "1,,2" reads as "1", "" and "2". A trailing comma adds
// an empty value, and an empty stream gives a single empty value.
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
  // The text goes out in one write with nothing put between the rows, so it has to hold its commas
  // and line ends already.
  const std::string_view text = rows.text();
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Adds no line end, unlike the writer of Rows; the caller supplies it. Being unformatted, write()
// also ignores any field width set on the stream.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  std::string line;
  append_row(row, line);
  return out.write(line.data(), static_cast<std::streamsize>(line.size()));
}
