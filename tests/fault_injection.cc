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

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> stopped{false};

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
  return real(fd, bytes, size);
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
