#ifndef NATJOIN_SCAN_PIECES_H_
#define NATJOIN_SCAN_PIECES_H_

// Stage 3 of reading rows: a large block of data lines measured and read
// by several threads at once, each taking pieces of whole lines.

#include <cstddef>
#include <memory>

#include "rows/rows.h"
#include "rows/source_text.h"
#include "scan/lines.h"
#include "tasks/tasks.h"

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

// Measures the block of data lines at `p`, on the threads that
// `parallelism` gives.
Block measure_block(const char* p, const char* text_end,
                    Parallelism parallelism);

// Reads `block`, which `rows` shares when it has lines, in pieces of whole
// lines on up to `threads` threads, then what follows it, as read_lines()
// would read them all.
Stop read_in_pieces(const std::shared_ptr<const SourceText>& source,
                    const Block& block, const char* text_end, Rows& rows,
                    std::size_t threads);

#endif  // NATJOIN_SCAN_PIECES_H_
