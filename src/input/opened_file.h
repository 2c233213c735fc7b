#ifndef NATJOIN_INPUT_OPENED_FILE_H_
#define NATJOIN_INPUT_OPENED_FILE_H_

// The query file, opened once, one implementation per platform
// (opened_file_posix.cc, opened_file_windows.cc): every byte is read
// through that one opening, so a FIFO or a pipe loses nothing, and what the
// file was at the opening is kept to tell whether it changed since.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rows/source_text.h"

// What tells one state of a file from another.
struct FileFacts {
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds, as fine as the system keeps them
  std::int64_t changed = 0;   // the same for the last change of any kind
};

// `bytes` with the platform's text line ends as '\n': on Windows each CR LF
// becomes one line end, as text mode would read it, without text mode's
// end of the file at its first Ctrl-Z byte (0x1A); elsewhere nothing
// changes.
std::string with_text_line_ends(std::string bytes);

// Not meant for more than one thread.
class OpenedFile {
 public:
  // Opens the file at `path` for reading; error() tells why it could not.
  explicit OpenedFile(const std::string& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The errno of a failed opening or read, or 0.
  int error() const { return error_; }

  // The facts of the file as they are now.
  FileFacts facts() const;

  // Reads up to `size` bytes on from where the last read ended into
  // `bytes`; returns how many, 0 at the end or after a failure (error()).
  std::size_t read(char* bytes, std::size_t size);

  // Reads up to `size` bytes at `offset` of a regular file, wherever the
  // reads before have ended; returns how many, 0 at the end or on failure.
  std::size_t read_at(std::uint64_t offset, char* bytes, std::size_t size);

  // The whole text of a regular file mapped into memory, from its first
  // byte; null where it cannot be mapped (no regular file, empty, too large,
  // the file at `output_path`, or a platform that maps nothing).
  std::shared_ptr<SourceText> map(const std::string& output_path);

 private:
  int fd_ = -1;
  int error_ = 0;
};

#endif  // NATJOIN_INPUT_OPENED_FILE_H_
