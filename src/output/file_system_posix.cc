// The file calls of output replacement on POSIX systems, and the signal
// handlers that take an unfinished temporary file away with the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/file_system.h"
#include "output/output_file.h"

namespace {

// Every signal that ends a process by default and may be caught: those that
// come from outside, the real-time ones added where the system has them,
// and the faults, which a thread mostly raises on itself and which are
// therefore never blocked.
constexpr int kFaults[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL,
                           SIGFPE,  SIGTRAP, SIGSYS};
constexpr int kFaultCount = sizeof kFaults / sizeof kFaults[0];
constexpr int kInterrupts[] = {
    SIGINT,    SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kInterruptCount = sizeof kInterrupts / sizeof kInterrupts[0];
#ifdef SIGRTMIN
constexpr int kMostSignals = kFaultCount + kInterruptCount + 64;
#else
constexpr int kMostSignals = kFaultCount + kInterruptCount;
#endif

// Read by the signal handler: the temporary file to remove, or null; the
// file written in place to put back, or -1.
std::string guarded_path;
const char* volatile guarded = nullptr;
volatile int guarded_fd = -1;
volatile int guarded_aside = -1;
volatile std::uint64_t guarded_size = 0;
// Whether the soft CPU-time limit was set a second below the hard one.
volatile sig_atomic_t cpu_limit_lowered = 0;
// The faults first, then the interrupts.
int signals[kMostSignals];
int signal_count = 0;
struct sigaction previous[kMostSignals];

int error_or_unknown() { return errno != 0 ? errno : -1; }

void list_signals() {
  if (signal_count > 0) return;
  for (int signal_number : kFaults) signals[signal_count++] = signal_number;
  for (int signal_number : kInterrupts) signals[signal_count++] = signal_number;
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN;
       signal_number <= SIGRTMAX && signal_count < kMostSignals;
       ++signal_number) {
    signals[signal_count++] = signal_number;
  }
#endif
}

extern "C" void remove_guarded_and_stop(int signal_number, siginfo_t* info,
                                        void* context);

// The handler that was in place before the run's own, if it is another one.
const struct sigaction* other_previous(int signal_number) {
  for (int i = 0; i < signal_count; ++i) {
    if (signals[i] != signal_number) continue;
    const struct sigaction& before = previous[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      return before.sa_sigaction != nullptr &&
                     before.sa_sigaction != remove_guarded_and_stop
                 ? &before
                 : nullptr;
    }
    return before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN
               ? &before
               : nullptr;
  }
  return nullptr;
}

extern "C" void remove_guarded_and_stop(int signal_number, siginfo_t* info,
                                        void* context) {
  const bool unfinished = guarded != nullptr || guarded_fd >= 0;
  remove_unfinished_output();
  // A lowered CPU-time limit warns once more than the caller asked; the hard
  // limit still ends the run where it would have.
  if (!unfinished && signal_number == SIGXCPU && cpu_limit_lowered) return;
  // A handler that was there first has its say next, such as the one that
  // ends a run whose mapped query file was cut short (SIGBUS), or a
  // sanitizer's report of a crash.
  if (unfinished) {
    if (const struct sigaction* before = other_previous(signal_number)) {
      if ((before->sa_flags & SA_SIGINFO) != 0) {
        before->sa_sigaction(signal_number, info, context);
      } else {
        before->sa_handler(signal_number);
      }
    }
  }
  // The signal is blocked while its handler runs, so raising it again ends
  // the process with the signal's own status once the handler returns.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

// The signals from outside, which are blocked while a file is put under
// guard and while a handler runs.
sigset_t interrupt_set() {
  list_signals();
  sigset_t set;
  sigemptyset(&set);
  for (int i = kFaultCount; i < signal_count; ++i) sigaddset(&set, signals[i]);
  return set;
}

// A signal that the caller ignores (nohup, a background job) stays ignored.
void install_handlers() {
  struct sigaction handler = {};
  handler.sa_sigaction = remove_guarded_and_stop;
  handler.sa_flags = SA_SIGINFO;
  handler.sa_mask = interrupt_set();
  for (int i = 0; i < signal_count; ++i) {
    sigaction(signals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) {
      sigaction(signals[i], &handler, nullptr);
    }
  }
}

void restore_handlers() {
  for (int i = 0; i < signal_count; ++i) {
    sigaction(signals[i], &previous[i], nullptr);
  }
}

// Runs `guard`, which puts a file under guard or fails to, with the
// interrupts blocked and the handlers already in place: a fault signal sent
// from outside is not blocked, and may come at any time.
template <typename Guard>
void guard_with_interrupts_blocked(const Guard& guard) {
  const sigset_t interrupts = interrupt_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  const bool installed = guarded != nullptr || guarded_fd >= 0;
  if (!installed) install_handlers();
  guard();
  if (!installed && guarded == nullptr && guarded_fd < 0) restore_handlers();
  sigprocmask(SIG_SETMASK, &before, nullptr);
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
  constexpr int kMaxLinks = 40;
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
    target.size = static_cast<std::uint64_t>(facts.st_size);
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
  const int how = names_appending_descriptor(path) ? O_APPEND : O_TRUNC;
  fd = open(path.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, 0666);
  return fd < 0 ? error_or_unknown() : 0;
}

int open_to_overwrite(const std::string& path, int& fd) {
  errno = 0;
  fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? error_or_unknown() : 0;
}

int create_aside(int& fd) {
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

int read_some(int fd, char* bytes, std::size_t size, std::size_t& got) {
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

int rewind_file(int fd) {
  errno = 0;
  return lseek(fd, 0, SEEK_SET) == 0 ? 0 : error_or_unknown();
}

int seek_file(int fd, std::uint64_t offset) {
  errno = 0;
  const auto at = static_cast<off_t>(offset);
  return lseek(fd, at, SEEK_SET) == at ? 0 : error_or_unknown();
}

int truncate_file(int fd, std::uint64_t size) {
  errno = 0;
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : error_or_unknown();
}

// Only system calls, so that a signal handler may call it.
int put_back(int fd, int aside, std::uint64_t size) {
  char chunk[1 << 14];
  std::uint64_t offset = 0;
  while (offset < size) {
    const ssize_t got =
        pread(aside, chunk, sizeof chunk, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return error_or_unknown();
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          pwrite(fd, chunk + done, static_cast<std::size_t>(got - done),
                 static_cast<off_t>(offset) + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return error_or_unknown();
      done += put;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : error_or_unknown();
}

void put_back_on_interrupt(int fd, int aside, std::uint64_t size) {
  guard_with_interrupts_blocked([&] {
    guarded_size = size;
    guarded_aside = aside;
    guarded_fd = fd;
  });
}

int create_temporary(const std::string& path, const OutputTarget& target,
                     int& fd) {
  errno = 0;
  int error = 0;
  // 0666 less the umask is what a new file gets; an existing one's bits are
  // set below, where the umask does not apply.
  // The path is under guard before the file exists, so that no moment
  // passes with the file there and unguarded; should the creation fail, a
  // signal in between removes a file of that name that another run made, a
  // clash of six random letters at that very moment.
  guard_with_interrupts_blocked([&] {
    guarded_path = path;
    guarded = guarded_path.c_str();
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = fd < 0 ? error_or_unknown() : 0;
    if (error != 0) guarded = nullptr;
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

void forget_on_interrupt() {
  const sigset_t interrupts = interrupt_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  if (guarded != nullptr || guarded_fd >= 0) restore_handlers();
  guarded = nullptr;
  guarded_fd = -1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void remove_unfinished_output() {
  if (const char* path = guarded) unlink(path);
  const int fd = guarded_fd;
  if (fd >= 0) put_back(fd, guarded_aside, guarded_size);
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
         stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
         error_stream.st_rdev == null_device.st_rdev;
}

void survive_failed_writes() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // At a hard CPU-time limit equal to the soft one, the system kills the
  // process outright (SIGKILL): a soft limit a second below warns first.
  struct rlimit cpu;
  if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur != RLIM_INFINITY &&
      cpu.rlim_cur == cpu.rlim_max && cpu.rlim_max > 1) {
    struct sigaction caller;
    sigaction(SIGXCPU, nullptr, &caller);
    if (caller.sa_handler == SIG_DFL) {
      cpu.rlim_cur = cpu.rlim_max - 1;
      if (setrlimit(RLIMIT_CPU, &cpu) == 0) {
        cpu_limit_lowered = 1;
        struct sigaction handler = {};
        handler.sa_sigaction = remove_guarded_and_stop;
        handler.sa_flags = SA_SIGINFO;
        handler.sa_mask = interrupt_set();
        sigaction(SIGXCPU, &handler, nullptr);
      }
    }
  }
}

bool crlf_line_ends() { return false; }

const char* path_separators() { return "/"; }

void pause_after_run() {}
