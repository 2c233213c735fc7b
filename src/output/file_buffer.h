#ifndef NATJOIN_OUTPUT_FILE_BUFFER_H_
#define NATJOIN_OUTPUT_FILE_BUFFER_H_

// A stream buffer that writes to an open file descriptor and remembers the
// first failure, which a stream would only show as a state bit, or as the
// exception its mask asks for (write_output_file() has its stream throw,
// and asks this why). Without line ends to translate, the writer may go
// back to a byte it wrote and write on from there.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>
#include <vector>

#include "output/writeback.h"

class Platform;

class FileBuffer : public std::streambuf {
 public:
  // Writes to `fd`, which stays open, through `platform`; where the
  // platform's lines end in CR LF, each LF goes out as CR LF. With a
  // `writeback` stretch, the bytes written are sent on towards the disk in
  // the background that many at a time as they come, for a new file that
  // replaces another.
  FileBuffer(Platform& platform, int fd, std::uint64_t writeback = 0);
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() override;

  // The errno of the first failed write, or 0. After a failure nothing more
  // is written, and the stream is told of it at once, but for EFAULT: a
  // write whose bytes were not there to be read, as the pages of a query
  // file cut short under its mapping, is no failure of the file. The
  // stream then goes on as if its bytes were written, so that the run
  // finds the change (the next read of a page that is gone, or the check
  // at the end of the text) and reports that instead.
  int error() const { return error_; }

  // How many bytes of the text have been written to the file: where the
  // next one goes.
  std::uint64_t written() const { return written_; }

  // Where the file's bytes end: past written() once the writer has gone
  // back over bytes it wrote, which are then for the owner to cut off.
  std::uint64_t end() const { return std::max(written_, end_); }

  // Waits for what has been sent on towards the disk; the file may then be
  // closed.
  void finish() {
    if (writeback_) writeback_->finish();
  }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;
  // Only to where the text goes next, or back to a byte written.
  pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  // Whether a write has failed, as the stream is to be told.
  bool failed() const { return error_ != 0 && error_ != EFAULT; }
  bool drain();
  void emit(const char* bytes, std::size_t size);
  void written(int error, std::size_t size);
  void translate_line_ends(const char* bytes, std::size_t size);

  Platform& platform_;
  int fd_;
  bool crlf_;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t end_ = 0;  // the furthest written_ before going back
  std::unique_ptr<Writeback> writeback_;
  std::vector<char> buffer_;
  std::vector<char> translated_;
};

#endif  // NATJOIN_OUTPUT_FILE_BUFFER_H_
