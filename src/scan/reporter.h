#ifndef NATJOIN_SCAN_REPORTER_H_
#define NATJOIN_SCAN_REPORTER_H_

// What the readers of a query file saw, told as they read to whoever asks
// (the checker, a translation to SQL), the way a log reader tells its
// reporter what it dropped. A run asks nothing: its text buffer has no
// reporter, and reads as fast as ever. Places are byte offsets into the
// text that is read, kNoOffset where a byte would be when there is none.
// A reporter is called by the reading thread only.

#include <cstddef>
#include <vector>

#include "utils.h"

class Reporter {
 public:
  virtual ~Reporter() = default;

  // The query line, once it is known to be one: [begin, end) is the line
  // without the whitespace around it, which starts with "join". The byte
  // after "join", at begin + 4, is skipped; the names start after it.
  virtual void query_line(std::size_t /*begin*/, std::size_t /*end*/) {}

  // A relation name of the query line, from `start` up to the byte at
  // `ender` that ended it and was dropped (start == ender for an empty one).
  virtual void query_name(std::size_t /*start*/, std::size_t /*ender*/) {}

  // A name [start, end) that runs up to the end of the query line: no byte
  // ends it, so it is dropped.
  virtual void query_name_dropped(std::size_t /*start*/, std::size_t /*end*/) {}

  // A relation block, whose head's relation name starts at `begin`.
  virtual void block(std::size_t /*begin*/) {}

  // An attribute of the head being read: its name starts at `name_begin`
  // and ends at the byte at `ender`, which is dropped (kNoOffset when the
  // input ended there instead).
  virtual void attribute(std::size_t /*name_begin*/, std::size_t /*ender*/) {}

  // The ")" at `at`, which closes the head's attribute list.
  virtual void head_closed(std::size_t /*at*/) {}

  // Where a data row lies: its line [begin, end), trimmed, and the first
  // byte of it other than ',' that ended a value and was dropped (kNoOffset
  // when every value but the last was ended by ',').
  struct RowPlace {
    std::size_t begin;
    std::size_t end;
    std::size_t odd_end;
  };

  // The places of the next data rows of the block, in order, a list at a
  // time, which are the reporter's to keep.
  virtual void rows(std::vector<RowPlace> /*rows*/) {}

  // The block's data rows end at `at`: past the blank line that ended
  // them, or at the end of the text.
  virtual void rows_end(std::size_t /*at*/) {}
};

#endif  // NATJOIN_SCAN_REPORTER_H_
