#ifndef NATJOIN_WRITE_PARALLEL_ROWS_H_
#define NATJOIN_WRITE_PARALLEL_ROWS_H_

// The rows of a join written in order, found by several threads at once.
// Each thread finds the matches of a piece of consecutive left rows and
// writes their text into a buffer of its own; the buffers go to the stream
// in the order of their pieces, so the bytes are those of one thread. The
// engine and the rows are only read, by every thread.

#include <cstddef>
#include <ostream>

#include "join/join.h"
#include "policy/policy.h"
#include "table.h"
#include "tasks/tasks.h"

// Writes the rows of the matches of every left row to `out`, as RowWriter
// writes them. With one thread, or few left rows, no thread is started. An
// exception thrown while a piece is found stops the work and is thrown here
// once the pieces before it have been written.
void write_rows_in_parallel(const JoinEngine& engine, const Rows& left_rows,
                            std::ostream& out, RunPolicy policy);

#endif  // NATJOIN_WRITE_PARALLEL_ROWS_H_
