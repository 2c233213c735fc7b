// The file calls of output replacement on POSIX systems, and the signal
// handlers that take an unfinished temporary file away with the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include "output/file_system.h"
#include "output/output_file.h"

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kInterruptCount = sizeof kInterrupts / sizeof kInterrupts[0];

// Read by the signal handler: the temporary file to remove, or null.
std::string guarded_path;
const char* volatile guarded = nullptr;
struct sigaction previous[kInterruptCount];

int error_or_unknown() { return errno != 0 ? errno : -1; }

extern "C" void remove_guarded_and_stop(int signal_number) {
  const char* path = guarded;
  if (path != nullptr) unlink(path);
  // The signal is blocked while its handler runs, so raising it again ends
  // the process with the signal's own status once the handler returns.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterrupts) sigaddset(&set, signal_number);
  return set;
}

// A signal that the caller ignores (nohup, a background job) stays ignored.
void install_handlers() {
  struct sigaction handler = {};
  handler.sa_handler = remove_guarded_and_stop;
  handler.sa_mask = interrupt_set();
  for (int i = 0; i < kInterruptCount; ++i) {
    sigaction(kInterrupts[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) {
      sigaction(kInterrupts[i], &handler, nullptr);
    }
  }
}

void restore_handlers() {
  for (int i = 0; i < kInterruptCount; ++i) {
    sigaction(kInterrupts[i], &previous[i], nullptr);
  }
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
  // The same bound as the kernel's on links followed in one lookup.
  constexpr int kMaxLinks = 40;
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

}  // namespace

OutputTarget find_output_target(const std::string& path) {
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
  }
  if (!follow_links(target.path)) target.kind = OutputTarget::Kind::kOther;
  return target;
}

int check_writable(const std::string& path) {
  errno = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return error_or_unknown();
  close(fd);
  return 0;
}

void drop_cached_pages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

int open_in_place(const std::string& path, int& fd) {
  errno = 0;
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? error_or_unknown() : 0;
}

int create_temporary(const std::string& path, const OutputTarget& target,
                     int& fd) {
  const sigset_t interrupts = interrupt_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  errno = 0;
  // 0666 less the umask is what a new file gets; an existing one's bits are
  // set below, where the umask does not apply.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  int error = fd < 0 ? error_or_unknown() : 0;
  if (error == 0) {
    guarded_path = path;
    guarded = guarded_path.c_str();
    install_handlers();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (error != 0 || target.kind != OutputTarget::Kind::kRegularFile) {
    return error;
  }
  // Only root may give a file away; for anyone else the owner stays theirs.
  if (target.owner != geteuid() || target.group != getegid()) {
    if (fchown(fd, target.owner, target.group) != 0) errno = 0;
  }
  if (fchmod(fd, static_cast<mode_t>(target.mode)) != 0) errno = 0;
  return 0;
}

void forget_on_interrupt() {
  const sigset_t interrupts = interrupt_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  if (guarded != nullptr) restore_handlers();
  guarded = nullptr;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

int write_all(int fd, const char* bytes, std::size_t size) {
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

void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
  // Advice only: a failure to start shows, if at all, when the file is
  // written back later anyway.
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                  SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(size);
#endif
}

int close_file(int fd) {
  errno = 0;
  return close(fd) == 0 ? 0 : error_or_unknown();
}

int replace_file(const std::string& from, const std::string& to) {
  errno = 0;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : error_or_unknown();
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

bool standard_error_discarded() {
  struct stat error_stream;
  struct stat null_device;
  return fstat(STDERR_FILENO, &error_stream) == 0 &&
         S_ISCHR(error_stream.st_mode) &&
         stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(null_device.st_mode) &&
         error_stream.st_rdev == null_device.st_rdev;
}

void survive_failed_writes() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool crlf_line_ends() { return false; }

const char* path_separators() { return "/"; }
