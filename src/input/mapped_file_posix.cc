// Mapping a query file with mmap().
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "input/mapped_file.h"
#include "rows/source_text.h"

namespace {

class MappedText : public SourceText {
 public:
  MappedText(void* base, std::size_t size) : base_(base), size_(size) {
    text_ = std::string_view(static_cast<const char*>(base), size);
  }
  ~MappedText() override { munmap(base_, size_); }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

 private:
  void* base_;
  std::size_t size_;
};

bool is_same_file(const struct stat& file, const std::string& path) {
  struct stat other;
  return stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev &&
         other.st_ino == file.st_ino;
}

// Whether the file open as `fd` can be mapped whole: a regular file, not
// empty (a mapping of nothing fails), not too large to address, and not the
// output.
bool can_map(int fd, const std::string& output_path, std::size_t& size) {
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 0) {
    return false;
  }
  if (static_cast<std::uintmax_t>(file.st_size) > SIZE_MAX) return false;
  if (is_same_file(file, output_path)) return false;
  size = static_cast<std::size_t>(file.st_size);
  return true;
}

}  // namespace

std::shared_ptr<SourceText> map_query_file(const std::string& path,
                                           const std::string& output_path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::size_t size = 0;
  void* base = MAP_FAILED;
  if (can_map(fd, output_path, size)) {
    // The pages are entered up front: every byte is scanned anyway, and
    // one call costs less than a fault per few pages.
    base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  }
  close(fd);
  if (base == MAP_FAILED) return nullptr;
  return std::make_shared<MappedText>(base, size);
}
