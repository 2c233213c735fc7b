#ifndef NATJOIN_INPUT_QUERY_FILE_H_
#define NATJOIN_INPUT_QUERY_FILE_H_

// The door to reading a query file: its whole text at once, with the
// platform's line ends as '\n' and without a leading byte order mark.

#include <memory>
#include <string>

#include "rows/source_text.h"

struct QueryFile {
  // The text, or null when the file cannot be read.
  std::shared_ptr<const SourceText> text;
  // Why it cannot be read.
  std::string error;
};

// Reads the file at `path`. A regular file is mapped into memory where the
// system allows, unless it is also the file at `output_path`: a run may
// truncate its output file while it still reads its text.
QueryFile read_query_file(const std::string& path,
                          const std::string& output_path);

#endif  // NATJOIN_INPUT_QUERY_FILE_H_
