#ifndef NATJOIN_OUTPUT_FILE_BUFFER_H_
#define NATJOIN_OUTPUT_FILE_BUFFER_H_

// A stream buffer that writes to an open file descriptor and remembers the
// first failure, which a stream would only show as a state bit.

#include <cstddef>
#include <streambuf>
#include <vector>

class FileBuffer : public std::streambuf {
 public:
  // Writes to `fd`, which stays open; with `crlf` each LF goes out as CR LF.
  FileBuffer(int fd, bool crlf);
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() override;

  // The errno of the first failed write, or 0. After a failure nothing more
  // is written.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();
  void emit(const char* bytes, std::size_t size);
  void translate_line_ends(const char* bytes, std::size_t size);

  int fd_;
  bool crlf_;
  int error_ = 0;
  std::vector<char> buffer_;
  std::vector<char> translated_;
};

#endif  // NATJOIN_OUTPUT_FILE_BUFFER_H_
