#ifndef NATJOIN_SCAN_LINES_H_
#define NATJOIN_SCAN_LINES_H_

// Stage 2, the walk over data lines (lines.cc), which stage 3 (in_place.cc)
// runs over a whole block or over each of its pieces.

#include <cstddef>
#include <ios>

#include "rows/rows.h"
#include "scan/scan.h"

// One line of text in memory: [begin, end) without its line end, and where
// the next line starts.
struct Line {
  const char* begin;
  const char* end;
  const char* next;
};

Line line_at(const char* p, const char* text_end);

// Where the line that holds `p` ends, past its line end; `end` when it
// has none.
const char* next_line_start(const char* p, const char* end);

// Counts the lines from `p` on up to the first blank one (empty, or only
// whitespace) or the end of the text, and returns where that line starts.
const char* skip_data_lines(const char* p, const char* text_end,
                            std::size_t& lines);

// Makes room in `rows` for `lines` lines of `bytes` bytes, of which the
// first holds `first_line_values` values, so that the rows' storage is
// allocated once.
void reserve_lines(Rows& rows, std::size_t lines, std::size_t bytes,
                   std::size_t first_line_values);

// Where reading data lines stopped: the start of the line after the last
// one read, and the stream state that line reads would have left.
struct Stop {
  const char* next;
  std::ios::iostate state;
};

// Reads data lines from `p` into `rows` up to the first blank line or the
// end of the text, and their places to `places` unless that is null.
Stop read_lines(Rows& rows, const char* p, const char* text_end,
                RowPlaces* places = nullptr);

// Counts the rows, value ends and bytes of the lines [begin, end) into
// `extent`, and returns whether all of them are in written form, each
// ended by a line end: then the rows can keep their text where it lies.
bool count_written_lines(const char* begin, const char* end,
                         Rows::Extent& extent);

// Adds the lines [begin, end), counted by count_written_lines(), as rows
// whose text stays where it lies, and their places to `places` unless that
// is null.
void fill_written_lines(const char* begin, const char* end,
                        Rows::SharedFiller& rows, RowPlaces* places = nullptr);

#endif  // NATJOIN_SCAN_LINES_H_
