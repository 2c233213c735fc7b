// The file calls of output replacement on Windows: the C runtime's
// descriptors for the writing, MoveFileExA for the replacing rename. Paths
// stay in the ANSI code page, as they are when natjoin opens its query file.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "output/file_system.h"
#include "output/output_file.h"

namespace {

int error_or_unknown() { return errno != 0 ? errno : -1; }

// The path of the file that `handle` has open, links resolved, or `path`.
std::string final_path(HANDLE handle, const std::string& path) {
  char resolved[MAX_PATH * 4];
  const DWORD size = GetFinalPathNameByHandleA(
      handle, resolved, sizeof resolved, FILE_NAME_NORMALIZED);
  return size > 0 && size < sizeof resolved ? std::string(resolved, size)
                                            : path;
}

int errno_of_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

// Asks an open handle what the path names: a name such as NUL or CON is a
// device wherever it stands, which no look at the folder would tell.
OutputTarget find_output_target(const std::string& path) {
  OutputTarget target;
  target.path = path;
  const HANDLE handle = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      target.kind = OutputTarget::Kind::kOther;
    }
    return target;
  }
  BY_HANDLE_FILE_INFORMATION facts;
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(handle, &facts) &&
                       (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // A symbolic link stays: the file it points to is the one replaced.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (regular && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    target.path = final_path(handle, path);
  }
  CloseHandle(handle);
  target.kind =
      regular ? OutputTarget::Kind::kRegularFile : OutputTarget::Kind::kOther;
  if (regular) {
    target.size =
        (std::uint64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow;
  }
  return target;
}

int check_writable(const std::string& path) {
  errno = 0;
  const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0) return error_or_unknown();
  _close(fd);
  return 0;
}

void drop_cached_pages(const std::string&) {}

int open_in_place(const std::string& path, int& fd) {
  errno = 0;
  fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
             _S_IREAD | _S_IWRITE);
  return fd < 0 ? error_or_unknown() : 0;
}

int open_to_overwrite(const std::string& path, int& fd) {
  errno = 0;
  fd = _open(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  return fd < 0 ? error_or_unknown() : 0;
}

// The file is deleted when its last descriptor closes (_O_TEMPORARY).
int create_aside(int& fd) {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > sizeof folder ||
      GetTempFileNameA(folder, "nja", 0, name) == 0) {
    return errno_of_last_error();
  }
  errno = 0;
  fd = _open(name, _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY);
  if (fd < 0) {
    const int error = error_or_unknown();
    _unlink(name);
    return error;
  }
  return 0;
}

int read_some(int fd, char* bytes, std::size_t size, std::size_t& got) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  errno = 0;
  const int count =
      _read(fd, bytes,
            static_cast<unsigned>(size < kMostAtOnce ? size : kMostAtOnce));
  if (count < 0) return error_or_unknown();
  got = static_cast<std::size_t>(count);
  return 0;
}

int rewind_file(int fd) {
  errno = 0;
  return _lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : error_or_unknown();
}

int seek_file(int fd, std::uint64_t offset) {
  errno = 0;
  const auto at = static_cast<__int64>(offset);
  return _lseeki64(fd, at, SEEK_SET) == at ? 0 : error_or_unknown();
}

int truncate_file(int fd, std::uint64_t size) {
  return _chsize_s(fd, static_cast<__int64>(size));
}

int put_back(int fd, int aside, std::uint64_t size) {
  if (const int error = rewind_file(aside)) return error;
  if (const int error = rewind_file(fd)) return error;
  char chunk[1 << 14];
  for (std::uint64_t done = 0; done < size;) {
    std::size_t got = 0;
    if (const int error = read_some(aside, chunk, sizeof chunk, got)) {
      return error;
    }
    if (got == 0) return EIO;
    if (const int error = write_all(fd, chunk, got)) return error;
    done += got;
  }
  return truncate_file(fd, size);
}

// Permission bits and owners do not carry over on Windows: the new file
// takes the folder's access rights, as any file created there does.
int create_temporary(const std::string& path, const OutputTarget&, int& fd) {
  errno = 0;
  fd = _open(path.c_str(),
             _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE);
  return fd < 0 ? error_or_unknown() : 0;
}

// Console interrupts are not caught: an interrupted run leaves its
// temporary file beside the output, which itself stays as it was, and an
// output written in place is left as far as it was written.
void put_back_on_interrupt(int, int, std::uint64_t) {}
void forget_on_interrupt() {}
void remove_unfinished_output() {}

int write_all(int fd, const char* bytes, std::size_t size) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  while (size > 0) {
    const unsigned piece =
        static_cast<unsigned>(size < kMostAtOnce ? size : kMostAtOnce);
    errno = 0;
    const int written = _write(fd, bytes, piece);
    if (written <= 0) return error_or_unknown();
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Windows writes a file's bytes back on its own schedule.
void start_writeback(int, std::uint64_t, std::uint64_t) {}

int close_file(int fd) {
  errno = 0;
  return _close(fd) == 0 ? 0 : error_or_unknown();
}

int replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 0;
  }
  return errno_of_last_error();
}

void remove_file(const std::string& path) { _unlink(path.c_str()); }

// NUL is not told apart from the console here: the standard error stream
// is always written.
bool standard_error_discarded() { return false; }

void survive_failed_writes() {}

bool crlf_line_ends() { return true; }

const char* path_separators() { return "/\\:"; }

void pause_after_run() {
  std::cout.flush();
  std::system("PAUSE");
}
