// The query file on Windows: one descriptor of the C runtime, read in
// binary, never mapped, since its CR LF line ends are turned into '\n' in a
// copy anyway.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "input/opened_file.h"
#include "input/query_file.h"
#include "rows/source_text.h"

namespace {

// The C runtime reads at most this much in one call.
constexpr std::size_t kMostAtOnce = 1u << 30;

unsigned piece_of(std::size_t size) {
  return static_cast<unsigned>(size < kMostAtOnce ? size : kMostAtOnce);
}

}  // namespace

OpenedFile::OpenedFile(const std::string& path) {
  errno = 0;
  fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd_ < 0) error_ = errno != 0 ? errno : -1;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) _close(fd_);
}

// The file times of the C runtime are whole seconds.
FileFacts OpenedFile::facts() const {
  FileFacts facts;
  struct _stat64 file;
  if (fd_ < 0 || _fstat64(fd_, &file) != 0) return facts;
  facts.regular = (file.st_mode & _S_IFMT) == _S_IFREG;
  facts.device = static_cast<std::uint64_t>(file.st_dev);
  facts.inode = static_cast<std::uint64_t>(file.st_ino);
  facts.size = static_cast<std::uint64_t>(file.st_size);
  facts.modified = static_cast<std::int64_t>(file.st_mtime) * 1000000000;
  facts.changed = static_cast<std::int64_t>(file.st_ctime) * 1000000000;
  return facts;
}

std::size_t OpenedFile::read(char* bytes, std::size_t size) {
  if (fd_ < 0 || error_ != 0) return 0;
  errno = 0;
  const int got = _read(fd_, bytes, piece_of(size));
  if (got >= 0) return static_cast<std::size_t>(got);
  error_ = errno != 0 ? errno : -1;
  return 0;
}

std::size_t OpenedFile::read_at(std::uint64_t offset, char* bytes,
                                std::size_t size) {
  if (fd_ < 0 || _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    return 0;
  }
  const int got = _read(fd_, bytes, piece_of(size));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::shared_ptr<SourceText> OpenedFile::map(const std::string&) {
  return nullptr;
}

// Nothing is mapped, so nothing can be cut short under a mapping.
void on_cut_short(void (*)()) {}

void set_cut_short_line(const char*) {}

std::string with_text_line_ends(std::string bytes) {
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
