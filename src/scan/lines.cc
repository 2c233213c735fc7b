// Stage 2 of reading rows: data lines walked into rows, many lines at a
// time where their text can stay where it lies.
#include "scan/lines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <string_view>

#include "rows/extent.h"
#include "rows/fill.h"
#include "rows/rows.h"
#include "rows/value_end.h"
#include "scan/chunks.h"
#include "scan/scan.h"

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

// Counts the lines from `p`, which starts with a byte that is no
// whitespace, up to the first line that starts with whitespace or the end of
// the text, and returns where that line starts. Such lines are not blank,
// so their line ends are all there is to find, a chunk at a time.
const char* skip_lines_of_text(const char* p, const char* text_end,
                               std::size_t& lines) {
  for (const char* chunk = p; chunk < text_end; chunk += kChunkBytes) {
    const std::size_t size =
        std::min(kChunkBytes, static_cast<std::size_t>(text_end - chunk));
    for (std::uint64_t ends = marked_bytes<LineEnds>(chunk, size); ends != 0;
         ends &= ends - 1) {
      ++lines;
      p = chunk + lowest_bit(ends) + 1;
      if (p == text_end || is_space_byte(*p)) return p;
    }
  }
  ++lines;  // the last line, which has no line end
  return text_end;
}

// Calls `visit(stop)` for each byte of [begin, end) that ends a value, in
// order, a chunk of bytes at a time, until it returns false; returns
// whether it never did.
template <typename Visit>
bool for_each_value_end(const char* begin, const char* end, Visit visit) {
  for (const char* chunk = begin; chunk < end; chunk += kChunkBytes) {
    const std::size_t size =
        std::min(kChunkBytes, static_cast<std::size_t>(end - chunk));
    for (std::uint64_t stops = marked_bytes<ValueEnds>(chunk, size); stops != 0;
         stops &= stops - 1) {
      if (!visit(chunk + lowest_bit(stops))) return false;
    }
  }
  return true;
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
// case of reading, done a chunk of bytes at a time. Each row's place goes
// to `places` unless that is null.
void add_shared_lines(Rows& rows, const char*& line, const char* text_end,
                      RowPlaces* places) {
  if (line != rows.shared_end()) return;
  const char* row = line;
  std::size_t first_value = rows.value_count();
  for_each_value_end(line, text_end, [&](const char* stop) {
    const bool comma = *stop == ',';
    // A blank, any other byte ending a value, or an empty line: that line
    // goes the general way.
    if (!comma && (*stop != '\n' || stop == row)) return false;
    rows.add_value_end(end_in_row(static_cast<std::size_t>(stop - row)));
    if (comma) return true;
    rows.add_shared_row(first_value, static_cast<std::size_t>(stop - row));
    if (places != nullptr) places->add(row, stop);
    row = stop + 1;
    first_value = rows.value_count();
    return true;
  });
  // The values of a line that was not taken, or that has no line end.
  rows.drop_value_ends(first_value);
  line = row;
}

}  // namespace

Line line_at(const char* p, const char* text_end) {
  const void* found =
      std::memchr(p, '\n', static_cast<std::size_t>(text_end - p));
  const char* end = found ? static_cast<const char*>(found) : text_end;
  return Line{p, end, found ? end + 1 : text_end};
}

const char* next_line_start(const char* p, const char* end) {
  const void* line_end =
      std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  return line_end ? static_cast<const char*>(line_end) + 1 : end;
}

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

void reserve_lines(Rows& rows, std::size_t lines, std::size_t bytes,
                   std::size_t first_line_values) {
  // Lines mostly hold as many values as the first, and none holds more
  // values than it has bytes and its line end, nor more text.
  const std::size_t values =
      lines == 0 ? 0
                 : std::min(first_line_values, (bytes + lines) / lines) * lines;
  rows.reserve(rows.size() + lines, rows.value_count() + values,
               rows.text().size() + bytes + lines);
}

Stop read_lines(Rows& rows, const char* p, const char* text_end,
                RowPlaces* places) {
  std::ios::iostate state = std::ios::goodbit;
  for (;;) {
    add_shared_lines(rows, p, text_end, places);
    if (p == text_end) {
      state |= std::ios::eofbit | std::ios::failbit;
      break;
    }
    Line line = line_at(p, text_end);
    p = line.next;
    if (line.end == text_end) state |= std::ios::eofbit;
    trim_line(line.begin, line.end);
    if (line.begin == line.end) break;
    add_data_line(rows, line.begin, line.end, places);
    if (line.end == text_end) {
      state |= std::ios::failbit;
      break;
    }
  }
  return Stop{p, state};
}

bool count_written_lines(const char* begin, const char* end,
                         Rows::Extent& extent) {
  const char* row = begin;
  std::uint64_t values = 0;  // of the row at `row`
  const bool written = for_each_value_end(begin, end, [&](const char* stop) {
    if (*stop != ',' && (*stop != '\n' || stop == row)) return false;
    ++values;
    if (*stop == ',') return true;
    extent.add_row(values, static_cast<std::size_t>(stop + 1 - row));
    values = 0;
    row = stop + 1;
    return true;
  });
  return written && row == end;
}

void fill_written_lines(const char* begin, const char* end,
                        Rows::SharedFiller& rows, RowPlaces* places) {
  const char* row = begin;
  std::size_t first_value = rows.value_count();
  for_each_value_end(begin, end, [&](const char* stop) {
    rows.add_value_end(end_in_row(static_cast<std::size_t>(stop - row)));
    if (*stop == ',') return true;
    rows.add_shared_row(first_value, static_cast<std::size_t>(stop - row));
    if (places != nullptr) places->add(row, stop);
    row = stop + 1;
    first_value = rows.value_count();
    return true;
  });
}

void trim_line(const char*& begin, const char*& end) {
  while (begin < end && is_space_byte(*begin)) ++begin;
  while (end > begin && is_space_byte(end[-1])) --end;
}

void add_data_line(Rows& rows, const char* begin, const char* end,
                   RowPlaces* places) {
  if (places != nullptr) places->add(begin, end);
  const std::size_t first_value = rows.value_count();
  if (split_as_written(rows, begin, end)) {
    rows.add_written_row(begin, end, first_value);
    return;
  }
  rows.start_row();
  for_each_value(begin, end, [&](const char* start, const char* stop) {
    rows.add_value(
        std::string_view(start, static_cast<std::size_t>(stop - start)));
    if (places != nullptr && stop != end && *stop != ',') {
      places->value_end(stop);
    }
  });
  rows.finish_row();
}
