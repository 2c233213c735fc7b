// The query file on POSIX systems: one descriptor, mmap() for a regular
// file, and the handler of the fault that a file cut short under its
// mapping raises.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "input/opened_file.h"
#include "input/query_file.h"
#include "rows/source_text.h"

namespace {

// Read by the fault handler: the mapped range, what to do before ending.
const char* volatile mapped_begin = nullptr;
volatile std::size_t mapped_size = 0;
void (*volatile cut_short_cleanup)() = nullptr;
const char* volatile cut_short_line = nullptr;
struct sigaction crash_handler;
// Set by the first thread that faults on the mapping, which ends the run.
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "a fault handler may only touch a lock-free atomic");

extern "C" void end_cut_short_run(int signal_number, siginfo_t* info, void*) {
  const char* address = static_cast<const char*>(info->si_addr);
  const char* begin = mapped_begin;
  // A SIGBUS sent by another process names no address.
  if (begin == nullptr || info->si_code <= 0 || address < begin ||
      address >= begin + mapped_size) {
    // Not the query file: returning retries the access, which now crashes.
    sigaction(signal_number, &crash_handler, nullptr);
    return;
  }
  // Threads that read the mapping at once fault at once: one cleans up and
  // tells, the others wait for the end it makes.
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  if (void (*cleanup)() = cut_short_cleanup) cleanup();
  if (const char* line = cut_short_line) {
    for (std::size_t size = std::strlen(line); size > 0;) {
      const ssize_t written = write(STDERR_FILENO, line, size);
      if (written <= 0) break;
      line += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  _exit(1);
}

void catch_cut_short() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction handler = {};
  handler.sa_sigaction = end_cut_short_run;
  handler.sa_flags = SA_SIGINFO;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGBUS, &handler, &crash_handler);
}

class MappedText : public SourceText {
 public:
  MappedText(void* base, std::size_t size) : base_(base), size_(size) {
    text_ = std::string_view(static_cast<const char*>(base), size);
    mapped_size = size;
    mapped_begin = static_cast<const char*>(base);
  }
  ~MappedText() override {
    mapped_begin = nullptr;
    munmap(base_, size_);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

 private:
  void* base_;
  std::size_t size_;
};

bool is_same_file(const struct stat& file, const std::string& path) {
  struct stat other;
  return stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev &&
         other.st_ino == file.st_ino;
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

OpenedFile::OpenedFile(const std::string& path) {
  errno = 0;
  fd_ = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno != 0 ? errno : -1;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) close(fd_);
}

FileFacts OpenedFile::facts() const {
  FileFacts facts;
  struct stat file;
  if (fd_ < 0 || fstat(fd_, &file) != 0) return facts;
  facts.regular = S_ISREG(file.st_mode);
  facts.device = static_cast<std::uint64_t>(file.st_dev);
  facts.inode = static_cast<std::uint64_t>(file.st_ino);
  facts.size = static_cast<std::uint64_t>(file.st_size);
  facts.modified = nanoseconds(file.st_mtim);
  facts.changed = nanoseconds(file.st_ctim);
  return facts;
}

std::size_t OpenedFile::read(char* bytes, std::size_t size) {
  if (fd_ < 0 || error_ != 0) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, bytes, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      error_ = errno;
      return 0;
    }
  }
}

std::size_t OpenedFile::read_at(std::uint64_t offset, char* bytes,
                                std::size_t size) {
  if (fd_ < 0) return 0;
  for (;;) {
    const ssize_t got = pread(fd_, bytes, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::shared_ptr<SourceText> OpenedFile::map(const std::string& output_path) {
  struct stat file;
  if (fd_ < 0 || fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode) ||
      file.st_size <= 0) {
    return nullptr;
  }
  if (static_cast<std::uintmax_t>(file.st_size) > SIZE_MAX) return nullptr;
  // A run may empty its output while it still reads the query's text.
  if (is_same_file(file, output_path)) return nullptr;
  const std::size_t size = static_cast<std::size_t>(file.st_size);
  // The pages are entered as the threads that hash the text first read
  // them, a few at a fault: entered up front by mmap() itself, on one
  // thread, 563 MB took 0.09 s before any thread could start.
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (base == MAP_FAILED) return nullptr;
  catch_cut_short();
  return std::make_shared<MappedText>(base, size);
}

void on_cut_short(void (*cleanup)()) { cut_short_cleanup = cleanup; }

void set_cut_short_line(const char* line) { cut_short_line = line; }

std::string with_text_line_ends(std::string bytes) { return bytes; }
