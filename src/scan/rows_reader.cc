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
#include <vector>

#include "rows/rows.h"
#include "scan/blocks.h"
#include "scan/scan.h"
#include "scan/text_buffer.h"
#include "tasks/tasks.h"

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

// Calls `visit(stop)` for each byte of [begin, end) that ends a value, in
// order, a block of bytes at a time, until it returns false; returns
// whether it never did.
template <typename Visit>
bool for_each_value_end(const char* begin, const char* end, Visit visit) {
  for (const char* block = begin; block < end; block += kBlock) {
    const std::size_t size =
        std::min(kBlock, static_cast<std::size_t>(end - block));
    for (std::uint64_t stops = marked_bytes<ValueEnds>(block, size); stops != 0;
         stops &= stops - 1) {
      if (!visit(block + lowest_bit(stops))) return false;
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
// case of reading, done a block of bytes at a time.
void add_shared_lines(Rows& rows, const char*& line, const char* text_end) {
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
    row = stop + 1;
    first_value = rows.value_count();
    return true;
  });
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

// Blocks of data lines of at least this many bytes are read by several
// threads, unless told otherwise: below it, starting them costs more than
// they save.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;

// A block of data lines as measured before it is read.
struct Block {
  const char* begin;
  // Where its first blank line starts, or the end of the text.
  const char* end;
  std::size_t lines;
  // How many values its first line holds, as a guess for the others.
  std::size_t first_line_values;
};

// Where the line that holds `p` ends, past its line end; `end` when it
// has none.
const char* next_line_start(const char* p, const char* end) {
  const void* line_end =
      std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  return line_end ? static_cast<const char*>(line_end) + 1 : end;
}

// What searching a piece of lines for a blank one found: where it stopped
// and how many lines came before.
struct Skipped {
  const char* stop;
  std::size_t lines;
};

// skip_data_lines() over the lines [p, end), which ends at a line start,
// cut into pieces that up to `threads` threads search at once.
Skipped skip_in_pieces(const char* p, const char* end, std::size_t threads) {
  std::vector<const char*> starts{p};
  const auto bytes = static_cast<std::size_t>(end - p);
  for (std::size_t i = 1; i < threads; ++i) {
    const char* start =
        next_line_start(std::max(starts.back(), p + bytes * i / threads), end);
    if (start == end) break;
    if (start > starts.back()) starts.push_back(start);
  }
  std::vector<Skipped> pieces(starts.size());
  run_tasks(threads, starts.size(), [&](std::size_t i) {
    const char* piece_end = i + 1 < starts.size() ? starts[i + 1] : end;
    pieces[i].lines = 0;
    pieces[i].stop = skip_data_lines(starts[i], piece_end, pieces[i].lines);
  });
  Skipped all{end, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    all.lines += pieces[i].lines;
    const char* piece_end = i + 1 < starts.size() ? starts[i + 1] : end;
    if (pieces[i].stop != piece_end) {
      all.stop = pieces[i].stop;
      break;
    }
  }
  return all;
}

// skip_data_lines() on the threads that `parallelism` gives: the text is
// searched a stretch at a time, the stretches growing fourfold, so that a
// short block costs one thread one short search, and no more than about
// twice a block is searched.
const char* skip_data_lines(const char* p, const char* text_end,
                            std::size_t& lines, Parallelism parallelism) {
  constexpr std::size_t kAloneBytes = std::size_t{1} << 20;
  std::size_t stretch = parallelism.for_any_size ? kBlock : kAloneBytes;
  if (parallelism.threads <= 1) stretch = SIZE_MAX;
  bool first = !parallelism.for_any_size;
  while (p != text_end) {
    const auto left = static_cast<std::size_t>(text_end - p);
    const char* end =
        stretch >= left ? text_end : next_line_start(p + stretch, text_end);
    const Skipped skipped = first ? Skipped{skip_data_lines(p, end, lines), 0}
                                  : skip_in_pieces(p, end, parallelism.threads);
    lines += skipped.lines;
    if (skipped.stop != end || end == text_end) return skipped.stop;
    p = end;
    first = false;
    stretch = stretch > SIZE_MAX / 4 ? SIZE_MAX : stretch * 4;
  }
  return p;
}

// Measures the block of data lines at `p`.
Block measure_block(const char* p, const char* text_end,
                    Parallelism parallelism) {
  Block block{p, p, 0, 1};
  if (p == text_end) return block;
  Line first = line_at(p, text_end);
  trim_line(first.begin, first.end);
  if (first.begin == first.end) return block;
  block.first_line_values +=
      static_cast<std::size_t>(std::count(first.begin, first.end, ','));
  block.lines = 1;
  block.end = skip_data_lines(first.next, text_end, block.lines, parallelism);
  return block;
}

// Makes room in `rows` for `lines` lines of `bytes` bytes, of which the
// first holds `first_line_values` values, so that the rows' storage is
// allocated once.
void make_room(Rows& rows, std::size_t lines, std::size_t bytes,
               std::size_t first_line_values) {
  // Lines mostly hold as many values as the first, and none holds more
  // values than it has bytes and its line end, nor more text.
  const std::size_t values =
      lines == 0 ? 0
                 : std::min(first_line_values, (bytes + lines) / lines) * lines;
  rows.reserve(rows.size() + lines, rows.value_count() + values,
               rows.text().size() + bytes + lines);
}

// Where reading data lines stopped: the start of the line after the last
// one read, and the stream state that line reads would have left.
struct Stop {
  const char* next;
  std::ios::iostate state;
};

// Reads data lines from `p` into `rows` up to the first blank line or the
// end of the text.
Stop read_lines(Rows& rows, const char* p, const char* text_end) {
  std::ios::iostate state = std::ios::goodbit;
  for (;;) {
    add_shared_lines(rows, p, text_end);
    if (p == text_end) {
      state |= std::ios::eofbit | std::ios::failbit;
      break;
    }
    Line line = line_at(p, text_end);
    p = line.next;
    if (line.end == text_end) state |= std::ios::eofbit;
    trim_line(line.begin, line.end);
    if (line.begin == line.end) break;
    add_data_line(rows, line.begin, line.end);
    if (line.end == text_end) {
      state |= std::ios::failbit;
      break;
    }
  }
  return Stop{p, state};
}

// Where each of up to `count` pieces of `block` starts: at a line start,
// the first at the block's.
std::vector<const char*> piece_starts(const Block& block, std::size_t count) {
  std::vector<const char*> starts{block.begin};
  const auto bytes = static_cast<std::size_t>(block.end - block.begin);
  for (std::size_t i = 1; i < count; ++i) {
    const char* from = std::max(starts.back(), block.begin + bytes * i / count);
    const void* line_end =
        std::memchr(from, '\n', static_cast<std::size_t>(block.end - from));
    if (line_end == nullptr) break;
    const char* start = static_cast<const char*>(line_end) + 1;
    if (start >= block.end) break;
    if (start > starts.back()) starts.push_back(start);
  }
  return starts;
}

// Counts the rows, value ends and bytes of the lines [begin, end) into
// `extent`, and returns whether all of them are in written form, each
// ended by a line end: then add_shared_lines() would take them all.
bool count_written_lines(const char* begin, const char* end,
                         Rows::Extent& extent) {
  const char* row = begin;
  const bool written = for_each_value_end(begin, end, [&](const char* stop) {
    if (*stop != ',' && (*stop != '\n' || stop == row)) return false;
    ++extent.values;
    if (*stop == ',') return true;
    ++extent.rows;
    row = stop + 1;
    return true;
  });
  extent.bytes = static_cast<std::size_t>(end - begin);
  return written && row == end;
}

// Adds the lines [begin, end), counted by count_written_lines(), as
// add_shared_lines() adds them.
void fill_written_lines(const char* begin, const char* end,
                        Rows::SharedFiller& rows) {
  const char* row = begin;
  std::size_t first_value = rows.value_count();
  for_each_value_end(begin, end, [&](const char* stop) {
    rows.add_value_end(end_in_row(static_cast<std::size_t>(stop - row)));
    if (*stop == ',') return true;
    rows.add_shared_row(first_value, static_cast<std::size_t>(stop - row));
    row = stop + 1;
    first_value = rows.value_count();
    return true;
  });
}

// Reads `block`, already shared by `rows`, when all its lines are in
// written form: each piece's rows are counted, then written into the room
// made for them, on a thread of its own. Returns false, having read
// nothing, for any other block.
bool read_written_pieces(const std::vector<const char*>& starts,
                         const Block& block, Rows& rows, std::size_t threads) {
  const std::size_t count = starts.size();
  if (rows.shared_end() != block.begin) return false;
  const auto end_of = [&](std::size_t i) {
    return i + 1 < count ? starts[i + 1] : block.end;
  };
  std::vector<Rows::Extent> extents(count);
  std::vector<char> written(count, 0);
  run_tasks(threads, count, [&](std::size_t i) {
    written[i] = count_written_lines(starts[i], end_of(i), extents[i]);
  });
  if (std::find(written.begin(), written.end(), 0) != written.end()) {
    return false;
  }
  std::vector<Rows::SharedFiller> fillers =
      rows.make_room_in_shared_text(extents);
  run_tasks(threads, count, [&](std::size_t i) {
    fill_written_lines(starts[i], end_of(i), fillers[i]);
  });
  return true;
}

// Reads `block` in pieces of whole lines on a thread each: in place when
// all its lines are in written form, otherwise each into rows of its own,
// which are then added to `rows` in order. Every piece but the last ends
// with a line end before the block's end, so only the last one meets the
// blank line or the end of the text.
Stop read_in_pieces(const std::shared_ptr<const SourceText>& source,
                    const Block& block, const char* text_end, Rows& rows,
                    std::size_t threads) {
  const std::vector<const char*> starts = piece_starts(block, 2 * threads);
  if (read_written_pieces(starts, block, rows, threads)) {
    // What follows the block: its blank line, or the end of the text.
    return read_lines(rows, block.end, text_end);
  }
  const std::size_t count = starts.size();
  std::vector<Rows> pieces(count);
  Stop last{nullptr, std::ios::goodbit};
  run_tasks(threads, count, [&](std::size_t i) {
    const char* end = i + 1 < count ? starts[i + 1] : block.end;
    Rows& piece = pieces[i];
    piece.share(source, starts[i]);
    const auto bytes = static_cast<std::size_t>(end - starts[i]);
    make_room(piece,
              block.lines * bytes /
                      static_cast<std::size_t>(block.end - block.begin) +
                  1,
              bytes, block.first_line_values);
    const Stop stop =
        read_lines(piece, starts[i], i + 1 < count ? end : text_end);
    if (i + 1 == count) last = stop;
  });
  rows.append(pieces, threads);
  return last;
}

}  // namespace

void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return;
  }
  const char* const text_end = text.end();
  const Block block = measure_block(text.next(), text_end, text.parallelism());
  if (block.lines > 0) rows.share(text.text(), block.begin);
  const auto bytes = static_cast<std::size_t>(block.end - block.begin);
  make_room(rows, block.lines, bytes, block.first_line_values);
  const Parallelism parallelism = text.parallelism();
  const bool alone = parallelism.threads <= 1 || block.lines < 2 ||
                     (!parallelism.for_any_size && bytes < kParallelBytes);
  const Stop stop = alone ? read_lines(rows, text.next(), text_end)
                          : read_in_pieces(text.text(), block, text_end, rows,
                                           parallelism.threads);
  if (stop.state != std::ios::goodbit) in.setstate(stop.state);
  text.skip_to(stop.next);
}
