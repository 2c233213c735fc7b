// The query file's calls on the platform, and what is made of their
// answers: a mapping that is given back with the text, the platform's line
// ends turned into '\n'.
#include "input/opened_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "input/query_file.h"
#include "memory/pages.h"
#include "platform/platform.h"
#include "policy/policy.h"
#include "rows/source_text.h"

namespace {

// The file mapped, which gives up its pages behind the passes that read
// it where the policy says.
class MappedText : public SourceText {
 public:
  MappedText(Platform& platform, const char* text, std::size_t size,
             bool lets_go)
      : platform_(platform), lets_go_(lets_go) {
    text_ = std::string_view(text, size);
    if (lets_go_) text_may_let_go(text, text + size);
  }
  ~MappedText() override {
    if (lets_go_) text_may_let_go(nullptr, nullptr);
    platform_.unmap(text_.data(), text_.size());
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

 private:
  Platform& platform_;
  bool lets_go_;
};

}  // namespace

OpenedFile::OpenedFile(const std::string& path)
    : platform_(Platform::current()) {
  error_ = platform_.open_to_read(path, fd_);
  if (error_ != 0) fd_ = -1;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) platform_.close_file(fd_);
}

FileFacts OpenedFile::facts() const {
  FileFacts facts;
  if (fd_ < 0 || platform_.facts(fd_, facts) != 0) return FileFacts();
  return facts;
}

std::size_t OpenedFile::read(char* bytes, std::size_t size) {
  if (fd_ < 0 || error_ != 0) return 0;
  std::size_t got = 0;
  error_ = platform_.read_some(fd_, bytes, size, got);
  return error_ == 0 ? got : 0;
}

std::size_t OpenedFile::read_at(std::uint64_t offset, char* bytes,
                                std::size_t size) {
  std::size_t got = 0;
  if (fd_ < 0 || platform_.read_at(fd_, offset, bytes, size, got) != 0) {
    return 0;
  }
  return got;
}

std::shared_ptr<SourceText> OpenedFile::map(const std::string& output_path,
                                            const RunPolicy& policy) {
  FileFacts file;
  if (fd_ < 0 || platform_.facts(fd_, file) != 0 || !file.regular ||
      file.size == 0 || file.size > SIZE_MAX) {
    return nullptr;
  }
  // A run may empty its output while it still reads the query's text.
  FileFacts output;
  if (platform_.facts_at(output_path, output) == 0 &&
      output.device == file.device && output.inode == file.inode) {
    return nullptr;
  }
  const std::size_t size = static_cast<std::size_t>(file.size);
  const char* text = platform_.map(fd_, size);
  if (text == nullptr) return nullptr;
  return std::make_shared<MappedText>(platform_, text, size,
                                      policy.lets_text_go(size));
}

void set_cut_short_line(const char* line) {
  Platform::current().set_cut_short_line(line);
}

std::string with_text_line_ends(std::string bytes) {
  if (!Platform::current().crlf_line_ends()) return bytes;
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
