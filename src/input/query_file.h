#ifndef NATJOIN_INPUT_QUERY_FILE_H_
#define NATJOIN_INPUT_QUERY_FILE_H_

// The door to reading a query file: opened once, its start first, then its
// whole text, with the platform's line ends as '\n' and without a leading
// byte order mark; and whether the file is still what was read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "policy/policy.h"
#include "rows/source_text.h"
#include "tasks/tasks.h"

class OpenedFile;

struct QueryFile {
  // The text, or null when the file cannot be read.
  std::shared_ptr<const SourceText> text;
  // Why it cannot be read.
  std::string error;
};

// The query file of a run. A regular file is mapped into memory where the
// system allows, unless it is also the output file: a run may empty its
// output file while it still reads its text. Not meant for more than one
// thread.
class QueryReader {
 public:
  // Opens the file at `path` once; the run writes the file at `output_path`.
  // Large texts are hashed by the threads that `policy` gives.
  QueryReader(const std::string& path, const std::string& output_path,
              RunPolicy policy = {});
  ~QueryReader();
  QueryReader(const QueryReader&) = delete;
  QueryReader& operator=(const QueryReader&) = delete;

  // The first bytes of the text, up to 64 KiB, read before anything else,
  // and whether they are the whole text; an unreadable file gives none.
  std::string_view start();
  bool start_is_whole() const { return start_is_whole_; }

  // The whole text, or why it cannot be read.
  QueryFile read();

  // Whether the file still holds the text that read() returned: a regular
  // file whose size, times or identity differ must still begin with the
  // bytes read, which are read again to tell. Other files (a FIFO) cannot
  // change under a run.
  bool unchanged();

 private:
  bool still_as_read();
  std::uint64_t hash_of_file(std::uint64_t size);

  std::unique_ptr<OpenedFile> file_;
  std::string output_path_;
  RunPolicy policy_;
  std::string start_;
  bool start_read_ = false;
  bool start_is_whole_ = false;
  bool mapped_ = false;
  bool read_whole_ = true;  // for a copy: the file did not change under it
  std::uint64_t hashed_size_ = 0;
  std::uint64_t hash_ = 0;
  struct Facts;
  std::unique_ptr<Facts> facts_;
};

// Reads the file at `path` whole, as a QueryReader does.
QueryFile read_query_file(const std::string& path,
                          const std::string& output_path);

// Once a mapped query file is cut short by another process, a read of a
// page that is gone faults (SIGBUS). That fault ends the run: the
// unfinished output is taken away, as an interrupt takes it away, `line`
// goes to the standard error stream, and the process ends with status 1. A
// fault anywhere else stays a crash. `line` is the whole line, line end
// included; it must live until the process ends or the next call.
void set_cut_short_line(const char* line);

#endif  // NATJOIN_INPUT_QUERY_FILE_H_
