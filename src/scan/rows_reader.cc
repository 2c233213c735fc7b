// Stage 2 of reading rows: data lines walked into rows, a block of lines
// at a time where their text can stay where it lies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "rows/rows.h"
#include "scan/blocks.h"
#include "scan/scan.h"
#include "scan/text_buffer.h"

namespace {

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

// Most lines are already written as their row is: values separated by ","
// alone. For such a line this adds the ends of its values and returns true;
// for any other it adds nothing and returns false.
bool split_as_written(Rows& rows, const char* begin, const char* end) {
  const std::size_t first_value = rows.value_count();
  bool as_written = true;
  const char* expected = begin;
  for_each_value(begin, end, [&](const char* start, const char* stop) {
    as_written =
        as_written && start == expected && (start == begin || start[-1] == ',');
    expected = stop + 1;
    if (as_written) {
      rows.add_value_end(end_in_row(static_cast<std::size_t>(stop - begin)));
    }
  });
  if (!as_written) rows.drop_value_ends(first_value);
  return as_written;
}

// Adds the rows of the lines from `line` on that continue the shared text
// of `rows`, are already in written form and end with a line end, and moves
// `line` past them, to the first line that is not such a line. The common
// case of reading, done a block of bytes at a time.
void add_shared_lines(Rows& rows, const char*& line, const char* text_end) {
  if (line != rows.shared_end()) return;
  const char* row = line;
  std::size_t first_value = rows.value_count();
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
      rows.add_value_end(end_in_row(static_cast<std::size_t>(stop - row)));
      if (comma) continue;
      rows.add_shared_row(first_value, static_cast<std::size_t>(stop - row));
      row = stop + 1;
      first_value = rows.value_count();
    }
  }
  // The values of a line that was not taken, or that has no line end.
  rows.drop_value_ends(first_value);
  line = row;
}

}  // namespace

void trim_line(const char*& begin, const char*& end) {
  while (begin < end && is_space_byte(*begin)) ++begin;
  while (end > begin && is_space_byte(end[-1])) --end;
}

void add_data_line(Rows& rows, const char* begin, const char* end) {
  const std::size_t first_value = rows.value_count();
  if (split_as_written(rows, begin, end)) {
    rows.add_written_row(begin, end, first_value);
    return;
  }
  rows.start_row();
  for_each_value(begin, end, [&rows](const char* start, const char* stop) {
    rows.add_value(
        std::string_view(start, static_cast<std::size_t>(stop - start)));
  });
  rows.finish_row();
}

namespace {

// Measures the block of data lines at `p` and makes room in `rows` for
// them, sharing the text when there is any line, so that the rows' storage
// is allocated once.
void make_room_for_block(const std::shared_ptr<const SourceText>& source,
                         const char* p, const char* text_end, Rows& rows) {
  const char* const start = p;
  std::size_t lines = 0;
  std::size_t first_line_values = 1;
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
  if (lines > 0) rows.share(source, start);
  // Lines mostly hold as many values as the first, and none holds more
  // values than it has bytes and its line end, nor more text.
  const std::size_t bytes = static_cast<std::size_t>(p - start);
  const std::size_t values =
      lines == 0 ? 0
                 : std::min(first_line_values, (bytes + lines) / lines) * lines;
  rows.reserve(rows.size() + lines, rows.value_count() + values,
               rows.text().size() + bytes + lines);
}

}  // namespace

void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return;
  }
  const char* const text_end = text.end();
  make_room_for_block(text.text(), text.next(), text_end, rows);
  const char* p = text.next();
  for (;;) {
    add_shared_lines(rows, p, text_end);
    if (p == text_end) {
      in.setstate(std::ios::eofbit | std::ios::failbit);
      break;
    }
    Line line = line_at(p, text_end);
    p = line.next;
    if (line.end == text_end) in.setstate(std::ios::eofbit);
    trim_line(line.begin, line.end);
    if (line.begin == line.end) break;
    add_data_line(rows, line.begin, line.end);
    if (line.end == text_end) {
      in.setstate(std::ios::failbit);
      break;
    }
  }
  text.skip_to(p);
}
