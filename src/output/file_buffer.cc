// Buffered writes to a file descriptor, with the line ends translated where
// the platform's text files end lines in CR LF.
#include "output/file_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The join hands over rows in pieces of 64 KiB; one system call a piece
// keeps the calls few without holding much.
constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

FileBuffer::FileBuffer(Platform& platform, int fd, std::uint64_t writeback)
    : platform_(platform),
      fd_(fd),
      crlf_(platform.crlf_line_ends()),
      writeback_(writeback > 0
                     ? std::make_unique<Writeback>(platform, fd, writeback)
                     : nullptr),
      buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileBuffer::~FileBuffer() = default;

FileBuffer::int_type FileBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FileBuffer::xsputn(const char* bytes, std::streamsize count) {
  // Nothing to put may come as a null pointer, which memcpy must not see.
  if (count <= 0) return 0;
  const std::size_t size = static_cast<std::size_t>(count);
  if (size > static_cast<std::size_t>(epptr() - pptr())) {
    if (!drain()) return 0;
    // A piece as large as the buffer goes out without being copied.
    if (size >= buffer_.size()) {
      emit(bytes, size);
      return failed() ? 0 : count;
    }
  }
  std::memcpy(pptr(), bytes, size);
  pbump(static_cast<int>(size));
  return count;
}

int FileBuffer::sync() { return drain() ? 0 : -1; }

FileBuffer::pos_type FileBuffer::seekoff(off_type offset,
                                         std::ios_base::seekdir from,
                                         std::ios_base::openmode which) {
  if (from == std::ios_base::beg) return seekpos(pos_type(offset), which);
  if (crlf_ || from != std::ios_base::cur || offset != 0) {
    return pos_type(off_type(-1));
  }
  return pos_type(static_cast<off_type>(written_) + (pptr() - pbase()));
}

FileBuffer::pos_type FileBuffer::seekpos(pos_type position,
                                         std::ios_base::openmode which) {
  const off_type at = position;
  if (!drain()) return pos_type(off_type(-1));
  // Refused, the move fails the writing: the bytes after it would land in
  // the wrong place.
  if (crlf_ || (which & std::ios_base::out) == 0 || at < 0 ||
      static_cast<std::uint64_t>(at) > end()) {
    error_ = EINVAL;
    return pos_type(off_type(-1));
  }
  if (const int error =
          platform_.seek_file(fd_, static_cast<std::uint64_t>(at))) {
    error_ = error;
    return pos_type(off_type(-1));
  }
  end_ = end();
  written_ = static_cast<std::uint64_t>(at);
  return position;
}

bool FileBuffer::drain() {
  emit(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return !failed();
}

void FileBuffer::emit(const char* bytes, std::size_t size) {
  if (error_ != 0 || size == 0) return;
  if (!crlf_) {
    written(platform_.write_all(fd_, bytes, size), size);
    return;
  }
  // A piece at a time, so that a large piece needs no copy of its size.
  for (std::size_t done = 0; done < size && error_ == 0;) {
    const std::size_t piece = std::min(size - done, kBufferSize);
    translate_line_ends(bytes + done, piece);
    written(platform_.write_all(fd_, translated_.data(), translated_.size()),
            translated_.size());
    done += piece;
  }
}

void FileBuffer::written(int error, std::size_t size) {
  error_ = error;
  if (error != 0) return;
  written_ += size;
  if (writeback_) writeback_->written(end());
}

void FileBuffer::translate_line_ends(const char* bytes, std::size_t size) {
  translated_.clear();
  const char* end = bytes + size;
  while (bytes < end) {
    const void* found =
        std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes));
    const char* line_end =
        found != nullptr ? static_cast<const char*>(found) : end;
    translated_.insert(translated_.end(), bytes, line_end);
    if (line_end == end) break;
    translated_.push_back('\r');
    translated_.push_back('\n');
    bytes = line_end + 1;
  }
}
