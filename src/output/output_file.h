#ifndef NATJOIN_OUTPUT_OUTPUT_FILE_H_
#define NATJOIN_OUTPUT_OUTPUT_FILE_H_

// The output file of a run, which is replaced whole or not at all. The text
// is written to a temporary file beside the output, named
// ".NAME.natjoin-XXXXXX", and renamed over the output only once every write
// and the close have succeeded; a symbolic link is followed, so its target
// is replaced and the link stays. An output that is no regular file (a FIFO,
// a device) is written in place, and so is one whose folder takes no new
// file: its old bytes are kept aside first and put back should the run fail.
// Single-threaded: a run writes one output file.

#include <functional>
#include <ostream>
#include <string>

#include "policy/policy.h"
#include "tasks/tasks.h"

// Writes what `write` puts on its stream to the output file at `path`, with
// the platform's line ends. Returns 0 once the whole text is in place,
// otherwise the errno of the first failure (-1 when the system gave none);
// the output is then as it was. The stream that `write` is given throws at
// its first failed write, and at every use after it, so that `write` stops
// there at once, on whichever thread wrote; that exception ends here, as
// the failure returned. (A destructor that writes to the stream must
// therefore catch it.) Any other exception from `write` leaves the output
// as it was, too, and passes on. With one thread in `policy`, no
// thread is started.
int write_output_file(const std::string& path,
                      const std::function<void(std::ostream&)>& write,
                      RunPolicy policy = {});

// Whether the output at `path` is a file that write_output_file() replaces
// whole, or puts back as it was, should the run fail: a regular file, or
// none yet. A FIFO or a device takes each byte as it comes.
bool output_written_aside(const std::string& path);

// Whether write_output_file() writes each LF as CR LF, as the platform's
// text files end lines. Otherwise its stream may go back to a byte it
// wrote (seekp) and write on from there; what lies past the end of the
// text is cut off.
bool output_line_ends_translated();

#endif  // NATJOIN_OUTPUT_OUTPUT_FILE_H_
