#ifndef NATJOIN_SCAN_SCAN_H_
#define NATJOIN_SCAN_SCAN_H_

// The door to the rows reader: data lines split into values as the row
// reader splits them, a whole block of data lines read where it lies in the
// text. Stage 1 (chunks.h) finds the bytes that end values and lines, 64 at
// a time; stage 2 (lines.h, lines.cc) walks them into rows; stage 3
// (in_place.cc) reads a whole block where it lies, measured first, a large
// one in pieces by the threads that the text buffer gives. Nothing is kept
// between calls, so different threads may read into different Rows.

#include <cstddef>
#include <istream>
#include <utility>
#include <vector>

#include "rows/rows.h"
#include "scan/reporter.h"
#include "scan/text_buffer.h"
#include "utils.h"

// Where rows read lie in the text that starts at `text`, kept in order for
// `reporter`, which is told of them a list at a time. A run keeps none:
// its readers are handed null.
class RowPlaces {
 public:
  RowPlaces(const char* text, Reporter& reporter)
      : text_(text), reporter_(&reporter) {}

  // Adds the row whose trimmed line is [begin, end).
  void add(const char* begin, const char* end) {
    places_.push_back(
        Reporter::RowPlace{offset(begin), offset(end), kNoOffset});
  }

  // Notes the byte at `at`, other than ',', that ended a value of the last
  // row added.
  void value_end(const char* at) {
    Reporter::RowPlace& last = places_.back();
    if (last.odd_end == kNoOffset) last.odd_end = offset(at);
  }

  void reserve(std::size_t rows) { places_.reserve(rows); }

  // Tells the reporter of the rows added since it was last told.
  void tell() {
    if (!places_.empty()) reporter_->rows(std::move(places_));
    places_ = {};
  }

 private:
  std::size_t offset(const char* p) const {
    return static_cast<std::size_t>(p - text_);
  }

  const char* text_;
  Reporter* reporter_;
  std::vector<Reporter::RowPlace> places_;
};

// Moves `begin` past leading and `end` before trailing whitespace.
void trim_line(const char*& begin, const char*& end);

// Adds the row that the trimmed data line [begin, end) holds, split as the
// row reader splits it, and its place to `places` unless that is null.
void add_data_line(Rows& rows, const char* begin, const char* end,
                   RowPlaces* places = nullptr);

// Reads rows from `text`, the buffer of `in`, as the line-by-line loop of
// the rows reader does, leaving the stream in the state that its line reads
// would: failed once a read finds no line, at the end of input once a line
// runs up to it. Each row is told to the buffer's reporter, if it has one,
// in order and from the calling thread, however many threads read them.
void read_rows_in_place(std::istream& in, TextBuffer& text, Rows& rows);

#endif  // NATJOIN_SCAN_SCAN_H_
