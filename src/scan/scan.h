#ifndef NATJOIN_SCAN_SCAN_H_
#define NATJOIN_SCAN_SCAN_H_

// The door to the rows reader: data lines split into values as the row
// reader splits them, a whole block of data lines read where it lies in the
// text. Stage 1 (blocks.h) finds the bytes that end values and lines, 64 at
// a time; stage 2 (rows_reader.cc, lines.h) walks them into rows; stage 3
// (pieces.cc) reads a whole block where it lies, measured first, a large
// one in pieces by the threads that the text buffer gives. Nothing is kept
// between calls, so different threads may read into different Rows.

#include <istream>

#include "rows/rows.h"
#include "scan/text_buffer.h"

// Moves `begin` past leading and `end` before trailing whitespace.
void trim_line(const char*& begin, const char*& end);

// Adds the row that the trimmed data line [begin, end) holds, split as the
// row reader splits it.
void add_data_line(Rows& rows, const char* begin, const char* end);

// Reads rows from `text`, the buffer of `in`, as the line-by-line loop of
// the rows reader does, leaving the stream in the state that its line reads
// would: failed once a read finds no line, at the end of input once a line
// runs up to it.
void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows);

#endif  // NATJOIN_SCAN_SCAN_H_
