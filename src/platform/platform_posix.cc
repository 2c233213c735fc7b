// The platform of POSIX systems, and of WebAssembly, whose Emscripten
// runtime answers the same calls: descriptors, mmap() for the query file
// and for pages of memory, pthreads with the process's signals blocked.
// The signal handlers live in signals_posix.cc.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/platform.h"
#include "platform/signals_posix.h"

namespace {

int error_or_unknown() { return errno != 0 ? errno : -1; }

// The most symbolic links followed in one lookup, the kernel's own bound.
constexpr int kMaxLinks = 40;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileFacts facts_of(const struct stat& file) {
  FileFacts facts;
  facts.regular = S_ISREG(file.st_mode);
  facts.device = static_cast<std::uint64_t>(file.st_dev);
  facts.inode = static_cast<std::uint64_t>(file.st_ino);
  facts.size = static_cast<std::uint64_t>(file.st_size);
  facts.modified = nanoseconds(file.st_mtim);
  facts.changed = nanoseconds(file.st_ctim);
  return facts;
}

// The descriptor that a link such as /proc/self/fd/1, where /dev/stdout
// leads, names in this process, or -1.
int descriptor_named(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  int fd = 0;
  for (std::size_t i = slash + 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9' || fd > 1000000) return -1;
    fd = fd * 10 + (path[i] - '0');
  }
  char folder[4096];
  char own[4096];
  const std::string named_folder = path.substr(0, slash);
  if (realpath(named_folder.c_str(), folder) == nullptr ||
      realpath("/proc/self/fd", own) == nullptr || std::string(folder) != own) {
    return -1;
  }
  return fd;
}

// Whether `path`, or a link on its way, names a descriptor of this process
// that is open for appending.
bool names_appending_descriptor(std::string path) {
  struct stat facts;
  for (int links = 0; links < kMaxLinks && lstat(path.c_str(), &facts) == 0 &&
                      S_ISLNK(facts.st_mode);
       ++links) {
    const int fd = descriptor_named(path);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      return flags >= 0 && (flags & O_APPEND) != 0;
    }
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const std::size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos
               ? std::string(target)
               : path.substr(0, slash + 1) + target;
  }
  return false;
}

// Returns the target of the symbolic link at `path`, as a path usable from
// here; a relative target is taken from the link's folder.
std::string link_target(const std::string& path, std::size_t size) {
  std::string target(size + 1, '\0');
  const ssize_t length = readlink(path.c_str(), &target[0], target.size());
  if (length < 0 || static_cast<std::size_t>(length) > size) return path;
  target.resize(static_cast<std::size_t>(length));
  if (target.empty() || target[0] == '/') return target;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? target
                                    : path.substr(0, slash + 1) + target;
}

// Whether the link at `path` lies in /proc, as /dev/stdout leads to
// /proc/self/fd/1: such a link names an open file of the process, maybe one
// opened for appending, which must be written where it is.
bool names_an_open_file([[maybe_unused]] const std::string& path) {
#ifdef __linux__
  constexpr long kProcSuperMagic = 0x9fa0;
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statfs facts;
  return statfs(folder.c_str(), &facts) == 0 &&
         static_cast<long>(facts.f_type) == kProcSuperMagic;
#else
  return false;
#endif
}

// Replaces `path` by the path of what its chain of symbolic links leads to.
// Returns false when a link names an open file, or there are too many.
bool follow_links(std::string& path) {
  struct stat facts;
  for (int links = 0; lstat(path.c_str(), &facts) == 0; ++links) {
    if (!S_ISLNK(facts.st_mode)) return true;
    if (links == kMaxLinks || names_an_open_file(path)) return false;
    const std::size_t size = facts.st_size > 0
                                 ? static_cast<std::size_t>(facts.st_size)
                                 : std::size_t{4096};
    path = link_target(path, size);
  }
  return true;
}

// Blocks the signals sent to the process in the calling thread for as long
// as it lives, as a new thread starts with the mask of the one that starts
// it; its end puts the mask back however the start went.
class QuietSignals {
 public:
  QuietSignals() {
    const sigset_t quiet = all_but_faults();
    pthread_sigmask(SIG_BLOCK, &quiet, &before_);
  }
  ~QuietSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  QuietSignals(const QuietSignals&) = delete;
  QuietSignals& operator=(const QuietSignals&) = delete;

 private:
  sigset_t before_;
};

class PosixPlatform : public Platform {
 public:
  int open_to_read(const std::string& path, int& fd) override {
    errno = 0;
    fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? error_or_unknown() : 0;
  }

  int facts(int fd, FileFacts& facts) override {
    struct stat file;
    if (fstat(fd, &file) != 0) return error_or_unknown();
    facts = facts_of(file);
    return 0;
  }

  int facts_at(const std::string& path, FileFacts& facts) override {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return error_or_unknown();
    facts = facts_of(file);
    return 0;
  }

  int read_some(int fd, char* bytes, std::size_t size,
                std::size_t& got) override {
    for (;;) {
      errno = 0;
      const ssize_t count = read(fd, bytes, size);
      if (count >= 0) {
        got = static_cast<std::size_t>(count);
        return 0;
      }
      if (errno != EINTR) return error_or_unknown();
    }
  }

  int read_at(int fd, std::uint64_t offset, char* bytes, std::size_t size,
              std::size_t& got) override {
    for (;;) {
      errno = 0;
      const ssize_t count = pread(fd, bytes, size, static_cast<off_t>(offset));
      if (count >= 0) {
        got = static_cast<std::size_t>(count);
        return 0;
      }
      if (errno != EINTR) return error_or_unknown();
    }
  }

  // The pages are entered as the threads that hash the text first read
  // them, a few at a fault: entered up front by mmap() itself, on one
  // thread, 563 MB took 0.09 s before any thread could start.
  const char* map(int fd, std::size_t size) override {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text == MAP_FAILED) return nullptr;
    guard_mapping(static_cast<const char*>(text), size);
    return static_cast<const char*>(text);
  }

  // Pages of a mapping that is only read are the file's own: given up,
  // they are read again from the page cache when next touched.
  void let_go_of_mapped([[maybe_unused]] const char* begin,
                        [[maybe_unused]] const char* end) noexcept override {
#ifndef __EMSCRIPTEN__
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first =
        (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last =
        reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (first < last) {
      madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
#endif
  }

  // Linux 5.14 and later enter them in one call; elsewhere a byte of
  // each page is read.
  void bring_in_mapped(const char* begin, const char* end) noexcept override {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first =
        reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end);
    if (first >= last) return;
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    constexpr int kPopulateRead = 22;  // MADV_POPULATE_READ
    if (madvise(reinterpret_cast<void*>(first), last - first, kPopulateRead) ==
        0) {
      return;
    }
#endif
    for (std::uintptr_t at = first; at < last; at += page) {
      static_cast<void>(*reinterpret_cast<const volatile char*>(
          std::max(at, reinterpret_cast<std::uintptr_t>(begin))));
    }
  }

  void unmap(const char* text, std::size_t size) override {
    forget_mapping();
    munmap(const_cast<char*>(text), size);
  }

  void set_cut_short_line(const char* line) override {
    keep_cut_short_line(line);
  }

  OutputTarget find_output_target(const std::string& path) override {
    OutputTarget target;
    target.path = path;
    struct stat facts;
    if (stat(path.c_str(), &facts) != 0) {
      // Nothing there, or a link to nothing yet: the file is created where
      // the links lead. Any other failure is the open's to report.
      target.kind = errno == ENOENT ? OutputTarget::Kind::kNothing
                                    : OutputTarget::Kind::kOther;
    } else if (!S_ISREG(facts.st_mode)) {
      target.kind = OutputTarget::Kind::kOther;
      return target;
    } else {
      target.kind = OutputTarget::Kind::kRegularFile;
      target.mode = static_cast<unsigned>(facts.st_mode & 07777);
      target.owner = static_cast<unsigned>(facts.st_uid);
      target.group = static_cast<unsigned>(facts.st_gid);
      target.size = static_cast<std::uint64_t>(facts.st_size);
    }
    if (!follow_links(target.path)) target.kind = OutputTarget::Kind::kOther;
    return target;
  }

  int check_writable(const std::string& path) override {
    errno = 0;
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return error_or_unknown();
    close(fd);
    return 0;
  }

  void drop_cached_pages(const std::string& path) override {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }

  int open_in_place(const std::string& path, int& fd) override {
    errno = 0;
    const int how = names_appending_descriptor(path) ? O_APPEND : O_TRUNC;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, 0666);
    return fd < 0 ? error_or_unknown() : 0;
  }

  int open_to_overwrite(const std::string& path, int& fd) override {
    errno = 0;
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? error_or_unknown() : 0;
  }

  int create_aside(int& fd) override {
    const char* folder = std::getenv("TMPDIR");
    std::string name = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    name += "/.natjoin-aside-XXXXXX";
    errno = 0;
    fd = mkstemp(&name[0]);
    if (fd < 0) return error_or_unknown();
    unlink(name.c_str());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return 0;
  }

  int create_temporary(const std::string& path, const OutputTarget& target,
                       int& fd) override {
    // 0666 less the umask is what a new file gets; an existing one's bits
    // are set below, where the umask does not apply.
    const int error = create_guarded(path, [&] {
      errno = 0;
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return fd < 0 ? error_or_unknown() : 0;
    });
    if (error != 0 || target.kind != OutputTarget::Kind::kRegularFile) {
      return error;
    }
    // Only root may give a file away; a member of the old file's group may
    // still give the new one that group, as in a folder shared by a team.
    if (target.owner != geteuid() || target.group != getegid()) {
      if (fchown(fd, target.owner, target.group) != 0 &&
          fchown(fd, static_cast<uid_t>(-1), target.group) != 0) {
        errno = 0;
      }
    }
    if (fchmod(fd, static_cast<mode_t>(target.mode)) != 0) errno = 0;
    return 0;
  }

  int put_back(int fd, int aside, std::uint64_t size) override {
    return put_back_bytes(fd, aside, size);
  }

  void put_back_on_interrupt(int fd, int aside, std::uint64_t size) override {
    guard_written_over(fd, aside, size);
  }

  void forget_on_interrupt() override { forget_output(); }

  int write_all(int fd, const char* bytes, std::size_t size) override {
    const OutputWrite writing;
    while (size > 0) {
      errno = 0;
      const ssize_t written = write(fd, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return error_or_unknown();
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return 0;
  }

  int seek_file(int fd, std::uint64_t offset) override {
    errno = 0;
    const auto at = static_cast<off_t>(offset);
    return lseek(fd, at, SEEK_SET) == at ? 0 : error_or_unknown();
  }

  int truncate_file(int fd, std::uint64_t size) override {
    errno = 0;
    return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0
                                                        : error_or_unknown();
  }

  void start_writeback([[maybe_unused]] int fd,
                       [[maybe_unused]] std::uint64_t offset,
                       [[maybe_unused]] std::uint64_t size) override {
#ifdef __linux__
    // Advice only: a failure to start shows, if at all, when the file is
    // written back later anyway.
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#endif
  }

  int close_file(int fd) override {
    errno = 0;
    return close(fd) == 0 ? 0 : error_or_unknown();
  }

  int replace_file(const std::string& from, const std::string& to) override {
    errno = 0;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : error_or_unknown();
  }

  void remove_file(const std::string& path) override { unlink(path.c_str()); }

  bool crlf_line_ends() const override { return false; }

  const char* path_separators() const override { return "/"; }

  bool standard_error_discarded() override {
    struct stat error_stream;
    struct stat null_device;
    return fstat(STDERR_FILENO, &error_stream) == 0 &&
           S_ISCHR(error_stream.st_mode) &&
           stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) &&
           error_stream.st_rdev == null_device.st_rdev;
  }

  void survive_failed_writes() override { set_signals_for_failed_writes(); }

  void pause_after_run() override {}

#ifdef __EMSCRIPTEN__
  // WebAssembly's memory only grows: pages are as good as any memory.
  void* take_pages(std::size_t bytes) override { return ::operator new(bytes); }

  void give_back_pages(void* pages, std::size_t) noexcept override {
    ::operator delete(pages);
  }
#else
  void* take_pages(std::size_t bytes) override {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return pages;
  }

  void give_back_pages(void* pages, std::size_t bytes) noexcept override {
    munmap(pages, bytes);
  }
#endif

  // std::thread takes the stack size of the default attributes, and glibc
  // reads the most arenas when a second thread first allocates.
  void bound_thread_reservations([[maybe_unused]] std::size_t stack_bytes,
                                 [[maybe_unused]] int arenas) override {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, arenas);
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
#endif
  }

  std::thread start_thread(std::function<void()> body) override {
    const QuietSignals quiet;
    return std::thread(std::move(body));
  }
};

}  // namespace

Platform& Platform::system() {
  // Never destroyed: threads may still ask for it as the process ends.
  static Platform* const platform = new PosixPlatform();
  return *platform;
}
