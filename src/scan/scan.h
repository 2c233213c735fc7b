#ifndef NATJOIN_SCAN_SCAN_H_
#define NATJOIN_SCAN_SCAN_H_

// The door to the rows reader: data lines split into values as the row
// reader splits them, a whole block of data lines read where it lies in the
// text. Stage 1 (blocks.h) finds the bytes that end values and lines, 64 at
// a time; stage 2 (rows_reader.cc, lines.h) walks them into rows; stage 3
// (pieces.cc) reads a whole block where it lies, measured first, a large
// one in pieces by the threads that the text buffer gives. Nothing is kept
// between calls, so different threads may read into different Rows.

#include <cstddef>
#include <istream>

#include "rows/rows.h"
#include "scan/reporter.h"
#include "scan/text_buffer.h"

// Whom to tell where rows lie, if anyone: offsets count from `text`.
struct RowReport {
  Reporter* reporter = nullptr;
  const char* text = nullptr;

  std::size_t offset(const char* p) const {
    return static_cast<std::size_t>(p - text);
  }
};

// Moves `begin` past leading and `end` before trailing whitespace.
void trim_line(const char*& begin, const char*& end);

// Adds the row that the trimmed data line [begin, end) holds, split as the
// row reader splits it, and tells `report` of it and of each byte other
// than ',' that ended one of its values.
void add_data_line(Rows& rows, const char* begin, const char* end,
                   const RowReport& report = {});

// Reads rows from `text`, the buffer of `in`, as the line-by-line loop of
// the rows reader does, leaving the stream in the state that its line reads
// would: failed once a read finds no line, at the end of input once a line
// runs up to it. A buffer with a reporter has its rows read line by line
// on the calling thread, each told to the reporter.
void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows);

#endif  // NATJOIN_SCAN_SCAN_H_
