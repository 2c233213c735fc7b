#ifndef NATJOIN_INPUT_MAPPED_FILE_H_
#define NATJOIN_INPUT_MAPPED_FILE_H_

// A query file mapped into memory: its pages are read where the system
// keeps them, without a copy, and only when the text is scanned.

#include <memory>
#include <string>

#include "rows/source_text.h"

// The text of the regular file at `path`, mapped; null where it cannot be
// mapped (or is empty, or is the file at `output_path`), and then the file
// is read the common way, which also reports why it cannot be read.
std::shared_ptr<SourceText> map_query_file(const std::string& path,
                                           const std::string& output_path);

#endif  // NATJOIN_INPUT_MAPPED_FILE_H_
