#ifndef NATJOIN_INPUT_OPENED_FILE_H_
#define NATJOIN_INPUT_OPENED_FILE_H_

// The query file, opened once: every byte is read through that one
// opening, so a FIFO or a pipe loses nothing, and what the file was at the
// opening is kept to tell whether it changed since.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "policy/policy.h"
#include "rows/source_text.h"

// `bytes` with the platform's text line ends as '\n': where lines end in
// CR LF (Windows) each CR LF becomes one line end, as text mode would read
// it, without text mode's end of the file at its first Ctrl-Z byte (0x1A);
// elsewhere nothing changes.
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
  // the file at `output_path`, or a platform that maps nothing). It gives
  // up its pages behind the passes that read it where `policy` says.
  std::shared_ptr<SourceText> map(const std::string& output_path,
                                  const RunPolicy& policy);

 private:
  Platform& platform_;  // the one that opened the file
  int fd_ = -1;
  int error_ = 0;
};

#endif  // NATJOIN_INPUT_OPENED_FILE_H_
