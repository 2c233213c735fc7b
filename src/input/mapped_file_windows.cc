// Windows: the query file is not mapped, since its CR LF line ends are
// turned into '\n' in a copy anyway.
#include <memory>
#include <string>

#include "input/mapped_file.h"
#include "rows/source_text.h"

std::shared_ptr<SourceText> map_query_file(const std::string&,
                                           const std::string&) {
  return nullptr;
}
