// A library for LD_PRELOAD that makes natjoin stop at a chosen point of a
// run, so that a fault test changes the world there and not by timing
// luck; and that notes every thread started. Set in the environment:
//   NATJOIN_FAULT_DIR         where "paused" is created at the stop, and
//                             "resume" is awaited (required for a stop)
//   NATJOIN_FAULT_AFTER_OPEN  stop after the first open() of a path that
//                             holds this text
//   NATJOIN_FAULT_AFTER_MMAP  stop after the first mmap() of a file whose
//                             path holds this text
//   NATJOIN_FAULT_BEFORE_WRITE stop before the first write() to a file
//                             whose path holds this text
//   NATJOIN_FAULT_BUSY        "1": spin at the stop, never resuming
//   NATJOIN_FAULT_FULL_FILE   the disk fills under the files whose path
//                             holds this text, once they have been sent
//   NATJOIN_FAULT_FULL_AFTER  this many bytes (0 by default): a write()
//                             that would go past it writes up to it, and
//                             every write() after fails with ENOSPC. At
//                             the first failure "failed" is created in
//                             NATJOIN_FAULT_DIR, when set, holding the
//                             time of day in seconds
//   NATJOIN_FAULT_STDERR_UNREAD "1": fstat() of descriptor 2 tells of the
//                             null device, so that natjoin works out no
//                             text for standard error, whose messages
//                             still reach the file it is
//   NATJOIN_FAULT_THREADS     a file that gets a line per thread started
//   NATJOIN_FAULT_MOST_THREADS how many threads the system gives at most;
//                             asked for more, it refuses with EAGAIN
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> stopped{false};
// The bytes sent to the files that NATJOIN_FAULT_FULL_FILE names, and
// whether a write to them has failed.
std::atomic<unsigned long long> sent_to_full{0};
std::atomic<bool> full_failed{false};

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool wanted(const char* setting, const char* path) {
  const char* text = std::getenv(setting);
  return text != nullptr && *text != '\0' && path != nullptr &&
         std::strstr(path, text) != nullptr;
}

bool exists(const std::string& path) {
  struct stat facts;
  return stat(path.c_str(), &facts) == 0;
}

// Stops once per process: creates "paused", then waits for "resume".
void stop_here() {
  const char* dir = std::getenv("NATJOIN_FAULT_DIR");
  if (dir == nullptr || stopped.exchange(true)) return;
  const std::string paused = std::string(dir) + "/paused";
  const std::string resume = std::string(dir) + "/resume";
  const bool busy = std::getenv("NATJOIN_FAULT_BUSY") != nullptr;
  if (FILE* marker = std::fopen(paused.c_str(), "w")) std::fclose(marker);
  if (busy) {
    for (volatile unsigned long spin = 0;; ++spin) {
    }
  }
  const struct timespec millisecond = {0, 1000000};
  while (!exists(resume)) nanosleep(&millisecond, nullptr);
}

// The path of the file open as `fd`, or "".
std::string path_of(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length))
                    : std::string();
}

void after_open(const char* path, int fd) {
  if (fd >= 0 && wanted("NATJOIN_FAULT_AFTER_OPEN", path)) stop_here();
}

// Notes the first failed write of a full disk, with the time of day.
void note_full() {
  if (full_failed.exchange(true)) return;
  const char* dir = std::getenv("NATJOIN_FAULT_DIR");
  if (dir == nullptr) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string failed = std::string(dir) + "/failed";
  if (FILE* marker = std::fopen(failed.c_str(), "w")) {
    std::fprintf(marker, "%lld.%09ld\n", static_cast<long long>(now.tv_sec),
                 now.tv_nsec);
    std::fclose(marker);
  }
}

// A write to a disk that holds NATJOIN_FAULT_FULL_AFTER bytes of the files
// written to it, as the system answers it: what fits is written, and a
// write of which nothing fits fails.
template <typename Write>
ssize_t write_until_full(int fd, const void* bytes, size_t size, Write real) {
  const char* after = std::getenv("NATJOIN_FAULT_FULL_AFTER");
  const unsigned long long room =
      after != nullptr ? std::strtoull(after, nullptr, 10) : 0;
  const unsigned long long sent = sent_to_full.load();
  if (size > 0 && sent >= room) {
    note_full();
    errno = ENOSPC;
    return -1;
  }
  const size_t fits =
      static_cast<size_t>(std::min<unsigned long long>(size, room - sent));
  const ssize_t written = real(fd, bytes, fits);
  if (written > 0) sent_to_full += static_cast<unsigned long long>(written);
  return written;
}

bool stderr_unread() {
  const char* setting = std::getenv("NATJOIN_FAULT_STDERR_UNREAD");
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0
             ? static_cast<mode_t>(va_arg(arguments, int))
             : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  const int fd = real(path, flags, mode);
  after_open(path, fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  const int fd = real(path, flags, mode);
  after_open(path, fd);
  return fd;
}

void* mmap(void* address, size_t size, int protection, int flags, int fd,
           off_t offset) {
  static const auto real =
      next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  void* mapped = real(address, size, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && fd >= 0 && !stopped &&
      wanted("NATJOIN_FAULT_AFTER_MMAP", path_of(fd).c_str())) {
    stop_here();
  }
  return mapped;
}

ssize_t write(int fd, const void* bytes, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (!stopped && std::getenv("NATJOIN_FAULT_BEFORE_WRITE") != nullptr &&
      wanted("NATJOIN_FAULT_BEFORE_WRITE", path_of(fd).c_str())) {
    stop_here();
  }
  if (std::getenv("NATJOIN_FAULT_FULL_FILE") != nullptr &&
      wanted("NATJOIN_FAULT_FULL_FILE", path_of(fd).c_str())) {
    return write_until_full(fd, bytes, size, real);
  }
  return real(fd, bytes, size);
}

int fstat(int fd, struct stat* facts) {
  static const auto real = next<int (*)(int, struct stat*)>("fstat");
  if (fd == 2 && stderr_unread()) return stat("/dev/null", facts);
  return real(fd, facts);
}

int fstat64(int fd, struct stat64* facts) {
  static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
  if (fd == 2 && stderr_unread()) return stat64("/dev/null", facts);
  return real(fd, facts);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                   void* (*body)(void*), void* argument) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
          "pthread_create");
  static std::atomic<long> started{0};
  if (const char* most = std::getenv("NATJOIN_FAULT_MOST_THREADS")) {
    if (started.load() >= std::atol(most)) return EAGAIN;
  }
  ++started;
  if (const char* log = std::getenv("NATJOIN_FAULT_THREADS")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fputs("thread\n", file);
      std::fclose(file);
    }
  }
  return real(thread, attributes, body, argument);
}

}  // extern "C"
