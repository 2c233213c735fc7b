#ifndef NATJOIN_OUTPUT_FILE_BUFFER_H_
#define NATJOIN_OUTPUT_FILE_BUFFER_H_

// A stream buffer that writes to an open file descriptor and remembers the
// first failure, which a stream would only show as a state bit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "output/writeback.h"

class FileBuffer : public std::streambuf {
 public:
  // Writes to `fd`, which stays open; with `crlf` each LF goes out as CR LF.
  // With `write_back`, the bytes written are sent on towards the disk in the
  // background as they come, for a new file that replaces another.
  FileBuffer(int fd, bool crlf, bool write_back = false);
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() override;

  // The errno of the first failed write, or 0. After a failure nothing more
  // is written.
  int error() const { return error_; }

  // How many bytes have been written to the file.
  std::uint64_t written() const { return written_; }

  // Waits for what has been sent on towards the disk; the file may then be
  // closed.
  void finish() {
    if (writeback_) writeback_->finish();
  }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();
  void emit(const char* bytes, std::size_t size);
  void written(int error, std::size_t size);
  void translate_line_ends(const char* bytes, std::size_t size);

  int fd_;
  bool crlf_;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::unique_ptr<Writeback> writeback_;
  std::vector<char> buffer_;
  std::vector<char> translated_;
};

#endif  // NATJOIN_OUTPUT_FILE_BUFFER_H_
