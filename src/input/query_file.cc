// Reading a query file whole: mapped where it can be, otherwise read into
// memory of its own.
#include "input/query_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "diagnostics.h"
#include "input/mapped_file.h"
#include "rows/source_text.h"

namespace {

#ifdef _WIN32
// Windows: text mode would end the file at its first Ctrl-Z byte (0x1A), so
// the file is read in binary and each CR LF becomes one line end here.
constexpr std::ios::openmode kQueryMode = std::ios::in | std::ios::binary;

std::string text_mode_line_ends(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    text += bytes[i];
  }
  return text;
}
#else
constexpr std::ios::openmode kQueryMode = std::ios::in;
#endif

// Notepad's "UTF-8 with BOM" puts these three bytes before the text.
void drop_byte_order_mark(SourceText& text) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.view().substr(0, 3) == kByteOrderMark) text.drop_front(3);
}

// Reads the whole file into memory, with CR LF as one line end where the
// platform's text files have it.
QueryFile read_into_memory(const std::string& path) {
  QueryFile file;
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    file.error = reason(EISDIR);
    return file;
  }
  errno = 0;
  std::ifstream in(path, kQueryMode);
  if (!in) {
    file.error = reason(errno);
    return file;
  }
  std::string text;
  const std::uintmax_t size = std::filesystem::file_size(path, ignored);
  if (size != static_cast<std::uintmax_t>(-1)) {
    text.reserve(static_cast<std::size_t>(size));
  }
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    file.error = reason(errno);
    return file;
  }
#ifdef _WIN32
  text = text_mode_line_ends(text);
#endif
  std::shared_ptr<SourceText> owned =
      std::make_shared<OwnedText>(std::move(text));
  drop_byte_order_mark(*owned);
  file.text = std::move(owned);
  return file;
}

}  // namespace

QueryFile read_query_file(const std::string& path,
                          const std::string& output_path) {
  if (std::shared_ptr<SourceText> mapped = map_query_file(path, output_path)) {
    drop_byte_order_mark(*mapped);
    return QueryFile{std::move(mapped), {}};
  }
  return read_into_memory(path);
}
