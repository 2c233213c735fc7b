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
#include "utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool is_value_char(int c) { return is_letter(c) || is_digit(c) || c == '\''; }

// What each byte is to the data-line scanner, looked up rather than
// worked out, since every byte of the rows passes through here.
struct ByteClasses {
  bool space[256];
  bool value[256];
};

ByteClasses classify_bytes() {
  ByteClasses classes{};
  for (int c = 0; c < 256; ++c) {
    classes.space[c] = is_space(c);
    classes.value[c] = is_value_char(c);
  }
  return classes;
}

// Set before main runs, so that a look-up needs no check that it is.
const ByteClasses kByteClasses = classify_bytes();

bool is_space_byte(char c) {
  return kByteClasses.space[static_cast<unsigned char>(c)];
}

bool is_value_byte(char c) {
  return kByteClasses.value[static_cast<unsigned char>(c)];
}

// Rows are scanned a block of this many bytes at a time, one bit a byte.
constexpr std::size_t kBlock = 64;

#if defined(__SSE2__)
// Marks the bytes of `x` from `lo` to `hi`. Moved so that `lo` lands on the
// smallest signed byte, they are the ones below where `hi` + 1 lands.
__m128i bytes_between(__m128i x, char lo, char hi) {
  const __m128i moved =
      _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(moved,
                        _mm_set1_epi8(static_cast<char>(-0x80 + hi - lo + 1)));
}

__m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The bytes that end a value: all but letters, digits and apostrophes.
struct ValueEnds {
  static bool marks(char c) { return !is_value_byte(c); }
#if defined(__SSE2__)
  // Which of the 16 bytes at `p` are marked, as bits.
  static std::uint32_t marks16(const char* p) {
    const __m128i bytes = load16(p);
    const __m128i digit = bytes_between(bytes, '0', '9');
    // Setting bit 5 makes capitals small and brings no other byte among them.
    const __m128i small = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i letter = bytes_between(small, 'a', 'z');
    const __m128i apostrophe = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\''));
    const __m128i value = _mm_or_si128(_mm_or_si128(digit, letter), apostrophe);
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(value)) & 0xFFFF;
  }
#endif
};

struct LineEnds {
  static bool marks(char c) { return c == '\n'; }
#if defined(__SSE2__)
  static std::uint32_t marks16(const char* p) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(load16(p), _mm_set1_epi8('\n'))));
  }
#endif
};

// The bytes of [p, p + size), size at most kBlock, that `Kind` marks, as
// bits: bit i stands for p[i]. A whole block goes 16 bytes at a time where
// SSE2 is there.
template <typename Kind>
std::uint64_t marked_bytes(const char* p, std::size_t size) {
#if defined(__SSE2__)
  if (size == kBlock) {
    return std::uint64_t{Kind::marks16(p)} |
           std::uint64_t{Kind::marks16(p + 16)} << 16 |
           std::uint64_t{Kind::marks16(p + 32)} << 32 |
           std::uint64_t{Kind::marks16(p + 48)} << 48;
  }
#endif
  std::uint64_t marked = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (Kind::marks(p[i])) marked |= std::uint64_t{1} << i;
  }
  return marked;
}

// The position of the lowest set bit of `bits`, which is not zero.
int lowest_bit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  int i = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++i;
  }
  return i;
#endif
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

// A value's end, counted from the start of its row, as Rows keeps it.
std::uint32_t end_in_row(std::size_t end) {
  if (end > UINT32_MAX) throw std::length_error(kRowTooLong);
  return static_cast<std::uint32_t>(end);
}

// Appends the values of `row` to `line`, separated by ",".
void append_row(const Row& row, std::string& line) {
  for (Row::size_type i = 0; i < row.size(); ++i) {
    if (i > 0) line += ',';
    line += row[i];
  }
}

void trim_line(const char*& begin, const char*& end) {
  while (begin < end && is_space_byte(*begin)) ++begin;
  while (end > begin && is_space_byte(end[-1])) --end;
}

// One line of text in memory: [begin, end) without its line end, and where
// the next line starts.
struct Line {
  const char* begin;
  const char* end;
  const char* next;
};

Line line_at(const char* p, const char* text_end) {
  const void* found =
      std::memchr(p, '\n', static_cast<std::size_t>(text_end - p));
  const char* end = found ? static_cast<const char*>(found) : text_end;
  return Line{p, end, found ? end + 1 : text_end};
}

// Counts the lines from `p`, which starts with a byte that is no
// whitespace, up to the first line that starts with whitespace or the end of
// the text, and returns where that line starts. Such lines are not blank,
// so their line ends are all there is to find, a block at a time.
const char* skip_lines_of_text(const char* p, const char* text_end,
                               std::size_t& lines) {
  for (const char* block = p; block < text_end; block += kBlock) {
    const std::size_t size =
        std::min(kBlock, static_cast<std::size_t>(text_end - block));
    for (std::uint64_t ends = marked_bytes<LineEnds>(block, size); ends != 0;
         ends &= ends - 1) {
      ++lines;
      p = block + lowest_bit(ends) + 1;
      if (p == text_end || is_space_byte(*p)) return p;
    }
  }
  ++lines;  // the last line, which has no line end
  return text_end;
}

// Counts the lines from `p` on up to the first blank one (empty, or only
// whitespace) or the end of the text, and returns where that line starts.
const char* skip_data_lines(const char* p, const char* text_end,
                            std::size_t& lines) {
  while (p != text_end) {
    if (!is_space_byte(*p)) {
      p = skip_lines_of_text(p, text_end, lines);
      continue;
    }
    Line line = line_at(p, text_end);
    trim_line(line.begin, line.end);
    if (line.begin == line.end) return p;
    ++lines;
    p = line.next;
  }
  return p;
}

// Reads rows as the line-by-line loop of the rows reader does, leaving the
// stream in the state that its line reads would: failed once a read finds
// no line, at the end of input once a line runs up to it. The block is
// measured first, so that the rows' storage is allocated once.
void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return;
  }
  const char* const text_end = text.end();
  std::size_t lines = 0;
  std::size_t first_line_values = 1;
  const char* p = text.next();
  if (p != text_end) {
    Line first = line_at(p, text_end);
    trim_line(first.begin, first.end);
    if (first.begin != first.end) {
      first_line_values +=
          static_cast<std::size_t>(std::count(first.begin, first.end, ','));
      lines = 1;
      p = skip_data_lines(first.next, text_end, lines);
    }
  }
  if (lines > 0) rows.share(text.text(), text.next());
  // Lines mostly hold as many values as the first, and none holds more
  // values than it has bytes and its line end, nor more text.
  const std::size_t bytes = static_cast<std::size_t>(p - text.next());
  const std::size_t values =
      lines == 0 ? 0
                 : std::min(first_line_values, (bytes + lines) / lines) * lines;
  rows.reserve(rows.size() + lines, rows.value_count() + values,
               rows.text().size() + bytes + lines);

  p = text.next();
  for (;;) {
    rows.add_shared_lines(p);
    if (p == text_end) {
      in.setstate(std::ios::eofbit | std::ios::failbit);
      break;
    }
    Line line = line_at(p, text_end);
    p = line.next;
    if (line.end == text_end) in.setstate(std::ios::eofbit);
    trim_line(line.begin, line.end);
    if (line.begin == line.end) break;
    rows.add_data_line(line.begin, line.end);
    if (line.end == text_end) {
      in.setstate(std::ios::failbit);
      break;
    }
  }
  text.skip_to(p);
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
  if (auto* text = dynamic_cast<TextBuffer*>(in.rdbuf())) {
    read_rows_in_place(in, *text, rows);
    return in;
  }
  std::string line;
  std::getline(in, line);
  for (;;) {
    const char* begin = line.data();
    const char* end = begin + line.size();
    trim_line(begin, end);
    if (in.fail() || begin == end) break;
    rows.add_data_line(begin, end);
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

Row RowView::to_row() const {
  Row row;
  row.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) row.emplace_back((*this)[i]);
  return row;
}

Rows::Rows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) push_back(row);
}

Rows::const_iterator Rows::begin() const { return const_iterator(*this, 0); }

Rows::const_iterator Rows::end() const { return const_iterator(*this, size()); }

void Rows::push_back(const Row& row) {
  start_row();
  for (const std::string& value : row) add_value(value);
  finish_row();
}

void Rows::share(std::shared_ptr<const std::string> source, const char* next) {
  if (!empty() || shared_) return;
  shared_begin_ = static_cast<std::size_t>(next - source->data());
  shared_size_ = 0;
  shared_ = std::move(source);
}

void Rows::add_data_line(const char* begin, const char* end) {
  const std::size_t first_value = ends_.size();
  if (!split_as_written(begin, end)) {
    start_row();
    for_each_value(begin, end, [this](const char* start, const char* stop) {
      add_value(
          std::string_view(start, static_cast<std::size_t>(stop - start)));
    });
    finish_row();
    return;
  }
  // The line is its row's text: it stays where it is when it follows the
  // shared text, and is copied whole otherwise.
  if (extends_shared_text(begin, end)) {
    spans_.push_back(Span{shared_size_, first_value});
    shared_size_ += static_cast<std::size_t>(end - begin) + 1;
    return;
  }
  own_text();
  spans_.push_back(Span{own_.size(), first_value});
  own_.append(begin, end);
  own_ += '\n';
}

// Most lines are already written as their row is: values separated by ","
// alone. For such a line this adds the ends of its values and returns true;
// for any other it adds nothing and returns false.
bool Rows::split_as_written(const char* begin, const char* end) {
  const std::size_t first_value = ends_.size();
  bool as_written = true;
  const char* expected = begin;
  for_each_value(begin, end, [&](const char* start, const char* stop) {
    as_written =
        as_written && start == expected && (start == begin || start[-1] == ',');
    expected = stop + 1;
    if (as_written) {
      ends_.push_back(end_in_row(static_cast<std::size_t>(stop - begin)));
    }
  });
  if (!as_written) ends_.resize(first_value);
  return as_written;
}

void Rows::add_shared_lines(const char*& line) {
  if (!shared_ || line != shared_end()) return;
  const char* const text_begin = shared_->data() + shared_begin_;
  const char* const text_end = shared_->data() + shared_->size();
  const char* row = line;
  std::size_t first_value = ends_.size();
  for (const char* block = line; block < text_end; block += kBlock) {
    const std::size_t size =
        std::min(kBlock, static_cast<std::size_t>(text_end - block));
    for (std::uint64_t stops = marked_bytes<ValueEnds>(block, size); stops != 0;
         stops &= stops - 1) {
      const char* stop = block + lowest_bit(stops);
      const bool comma = *stop == ',';
      // A blank, any other byte ending a value, or an empty line: that line
      // goes the general way.
      if (!comma && (*stop != '\n' || stop == row)) {
        block = text_end;
        break;
      }
      ends_.push_back(end_in_row(static_cast<std::size_t>(stop - row)));
      if (comma) continue;
      spans_.push_back(
          Span{static_cast<std::size_t>(row - text_begin), first_value});
      row = stop + 1;
      first_value = ends_.size();
    }
  }
  // The values of a line that was not taken, or that has no line end.
  ends_.resize(first_value);
  shared_size_ = static_cast<std::size_t>(row - text_begin);
  line = row;
}

bool Rows::extends_shared_text(const char* begin, const char* end) const {
  if (!shared_) return false;
  const char* source_end = shared_->data() + shared_->size();
  return begin == shared_end() && end < source_end && *end == '\n';
}

// Rows that change hold their own text.
void Rows::own_text() {
  if (!shared_) return;
  own_.assign(text());
  shared_.reset();
  shared_begin_ = 0;
  shared_size_ = 0;
}

void Rows::reserve(std::size_t rows, std::size_t values, std::size_t bytes) {
  spans_.reserve(rows);
  ends_.reserve(values);
  if (!shared_) own_.reserve(bytes);
}

void Rows::add_row(RowView first, RowView second) {
  own_text();
  const std::string_view head = first.line();
  const std::string_view tail = second.line();
  const bool comma = first.size() > 0 && second.size() > 0;
  const std::size_t shift = head.size() + (comma ? 1 : 0);
  end_in_row(shift + tail.size());  // throws for a row too long
  const std::size_t start = own_.size();
  spans_.push_back(Span{start, ends_.size()});
  // One resize and plain copies: a row is too short for a call per piece.
  own_.resize(start + shift + tail.size() + 1);
  char* out = &own_[start];
  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  if (comma) out[head.size()] = ',';
  if (!tail.empty()) std::memcpy(out + shift, tail.data(), tail.size());
  out[shift + tail.size()] = '\n';
  for (std::size_t i = 0; i < first.size(); ++i) {
    ends_.push_back(first.ends()[i]);
  }
  for (std::size_t i = 0; i < second.size(); ++i) {
    ends_.push_back(second.ends()[i] + static_cast<std::uint32_t>(shift));
  }
}

void Rows::start_row() {
  own_text();
  spans_.push_back(Span{own_.size(), ends_.size()});
}

void Rows::add_value(std::string_view value) {
  if (ends_.size() > spans_.back().values) own_ += ',';
  own_.append(value);
  ends_.push_back(end_in_row(own_.size() - spans_.back().line));
}

void Rows::finish_row() { own_ += '\n'; }

bool operator==(const Rows& a, const Rows& b) {
  if (a.text() != b.text() || a.ends_ != b.ends_) return false;
  if (a.spans_.size() != b.spans_.size()) return false;
  for (std::size_t i = 0; i < a.spans_.size(); ++i) {
    if (a.spans_[i].line != b.spans_[i].line ||
        a.spans_[i].values != b.spans_[i].values) {
      return false;
    }
  }
  return true;
}

bool operator!=(const Rows& a, const Rows& b) { return !(a == b); }
