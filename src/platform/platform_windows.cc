// The platform of Windows: the C runtime's descriptors for the files, read
// and written in binary, MoveFileExA for the replacing rename,
// VirtualAlloc() for pages. Paths stay in the ANSI code page, as they are
// when natjoin opens its query file. Nothing is mapped, since the query's
// CR LF line ends are turned into '\n' in a copy anyway, and no signal is
// caught.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace {

// The C runtime reads and writes at most this much in one call.
constexpr std::size_t kMostAtOnce = 1u << 30;

unsigned piece_of(std::size_t size) {
  return static_cast<unsigned>(size < kMostAtOnce ? size : kMostAtOnce);
}

int error_or_unknown() { return errno != 0 ? errno : -1; }

// The file times of the C runtime are whole seconds.
FileFacts facts_of(const struct _stat64& file) {
  FileFacts facts;
  facts.regular = (file.st_mode & _S_IFMT) == _S_IFREG;
  facts.device = static_cast<std::uint64_t>(file.st_dev);
  facts.inode = static_cast<std::uint64_t>(file.st_ino);
  facts.size = static_cast<std::uint64_t>(file.st_size);
  facts.modified = static_cast<std::int64_t>(file.st_mtime) * 1000000000;
  facts.changed = static_cast<std::int64_t>(file.st_ctime) * 1000000000;
  return facts;
}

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

class WindowsPlatform : public Platform {
 public:
  int open_to_read(const std::string& path, int& fd) override {
    errno = 0;
    fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return fd < 0 ? error_or_unknown() : 0;
  }

  int facts(int fd, FileFacts& facts) override {
    struct _stat64 file;
    if (_fstat64(fd, &file) != 0) return error_or_unknown();
    facts = facts_of(file);
    return 0;
  }

  int facts_at(const std::string& path, FileFacts& facts) override {
    struct _stat64 file;
    if (_stat64(path.c_str(), &file) != 0) return error_or_unknown();
    facts = facts_of(file);
    return 0;
  }

  int read_some(int fd, char* bytes, std::size_t size,
                std::size_t& got) override {
    errno = 0;
    const int count = _read(fd, bytes, piece_of(size));
    if (count < 0) return error_or_unknown();
    got = static_cast<std::size_t>(count);
    return 0;
  }

  int read_at(int fd, std::uint64_t offset, char* bytes, std::size_t size,
              std::size_t& got) override {
    if (const int error = seek_file(fd, offset)) return error;
    return read_some(fd, bytes, size, got);
  }

  const char* map(int, std::size_t) override { return nullptr; }

  void unmap(const char*, std::size_t) override {}
  void let_go_of_mapped(const char*, const char*) noexcept override {}
  void bring_in_mapped(const char*, const char*) noexcept override {}

  // Nothing is mapped, so nothing can be cut short under a mapping.
  void set_cut_short_line(const char*) override {}

  // Asks an open handle what the path names: a name such as NUL or CON is a
  // device wherever it stands, which no look at the folder would tell.
  OutputTarget find_output_target(const std::string& path) override {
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
    const bool regular =
        GetFileType(handle) == FILE_TYPE_DISK &&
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

  int check_writable(const std::string& path) override {
    errno = 0;
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return error_or_unknown();
    _close(fd);
    return 0;
  }

  void drop_cached_pages(const std::string&) override {}

  int open_in_place(const std::string& path, int& fd) override {
    errno = 0;
    fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
               _S_IREAD | _S_IWRITE);
    return fd < 0 ? error_or_unknown() : 0;
  }

  int open_to_overwrite(const std::string& path, int& fd) override {
    errno = 0;
    fd = _open(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    return fd < 0 ? error_or_unknown() : 0;
  }

  // The file is deleted when its last descriptor closes (_O_TEMPORARY).
  int create_aside(int& fd) override {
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

  // Permission bits and owners do not carry over on Windows: the new file
  // takes the folder's access rights, as any file created there does.
  int create_temporary(const std::string& path, const OutputTarget&,
                       int& fd) override {
    errno = 0;
    fd = _open(path.c_str(),
               _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    return fd < 0 ? error_or_unknown() : 0;
  }

  int put_back(int fd, int aside, std::uint64_t size) override {
    if (const int error = seek_file(aside, 0)) return error;
    if (const int error = seek_file(fd, 0)) return error;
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

  // Console interrupts are not caught: an interrupted run leaves its
  // temporary file beside the output, which itself stays as it was, and an
  // output written in place is left as far as it was written.
  void put_back_on_interrupt(int, int, std::uint64_t) override {}
  void forget_on_interrupt() override {}

  int write_all(int fd, const char* bytes, std::size_t size) override {
    while (size > 0) {
      errno = 0;
      const int written = _write(fd, bytes, piece_of(size));
      if (written <= 0) return error_or_unknown();
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return 0;
  }

  int seek_file(int fd, std::uint64_t offset) override {
    errno = 0;
    const auto at = static_cast<__int64>(offset);
    return _lseeki64(fd, at, SEEK_SET) == at ? 0 : error_or_unknown();
  }

  int truncate_file(int fd, std::uint64_t size) override {
    return _chsize_s(fd, static_cast<__int64>(size));
  }

  // Windows writes a file's bytes back on its own schedule.
  void start_writeback(int, std::uint64_t, std::uint64_t) override {}

  int close_file(int fd) override {
    errno = 0;
    return _close(fd) == 0 ? 0 : error_or_unknown();
  }

  int replace_file(const std::string& from, const std::string& to) override {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return 0;
    }
    return errno_of_last_error();
  }

  void remove_file(const std::string& path) override { _unlink(path.c_str()); }

  bool crlf_line_ends() const override { return true; }

  const char* path_separators() const override { return "/\\:"; }

  // NUL is not told apart from the console here: the standard error stream
  // is always written.
  bool standard_error_discarded() override { return false; }

  void survive_failed_writes() override {}

  void pause_after_run() override {
    std::cout.flush();
    std::system("PAUSE");
  }

  void* take_pages(std::size_t bytes) override {
    void* pages =
        VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) throw std::bad_alloc();
    return pages;
  }

  void give_back_pages(void* pages, std::size_t) noexcept override {
    VirtualFree(pages, 0, MEM_RELEASE);
  }

  // Windows sets no limit on the address space that threads reserve.
  void bound_thread_reservations(std::size_t, int) override {}

  // Windows sends no signals that a thread could take in the main thread's
  // place.
  std::thread start_thread(std::function<void()> body) override {
    return std::thread(std::move(body));
  }
};

}  // namespace

Platform& Platform::system() {
  // Never destroyed: threads may still ask for it as the process ends.
  static Platform* const platform = new WindowsPlatform();
  return *platform;
}
