// The two signal handlers of natjoin on POSIX systems and the state they
// read, kept together: the handler that takes an unfinished output away
// when a signal ends the run, and the one that ends a run whose mapped
// query file was cut short. Both only read that state, make system calls
// and end the process, as a handler may.
#include "platform/signals_posix.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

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

static_assert(std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

// Everything the handlers read. The thread that writes the output changes
// the output's part with the interrupts blocked and the handlers in place;
// a fault is never blocked, so each field is set before the one that
// makes a handler read it.
struct HandlerState {
  // The output being written: the temporary file to remove, or null; the
  // file written over to put back from `aside`, or -1.
  const char* volatile temporary = nullptr;
  volatile int written_over = -1;
  volatile int aside = -1;
  volatile std::uint64_t aside_size = 0;
  // Whether the soft CPU-time limit was set a second below the hard one.
  volatile sig_atomic_t cpu_limit_lowered = 0;

  // The mapped query file, and the line that tells it was cut short.
  const char* volatile mapped_begin = nullptr;
  volatile std::size_t mapped_size = 0;
  const char* volatile cut_short_line = nullptr;
  // Set by the first thread that faults on the mapping, which ends the run.
  std::atomic<bool> ending{false};
  // Set once a handler takes the output away; and the writes of the output
  // in progress (OutputWrite).
  std::atomic<bool> output_ending{false};
  std::atomic<int> writes_in_progress{0};

  // The signals handled, the faults first, then the interrupts, and the
  // handlers that were in place before natjoin's own.
  int signals[kMostSignals];
  int signal_count = 0;
  struct sigaction before[kMostSignals];
  struct sigaction before_mapping;
};

HandlerState state;
// Whether this thread is in a write of the output, which a handler that
// interrupts it does not wait for.
thread_local bool writing_output = false;
// The text that state.temporary points to.
std::string temporary_path;
bool mapping_caught = false;

int error_or_unknown() { return errno != 0 ? errno : -1; }

void list_signals() {
  if (state.signal_count > 0) return;
  for (int signal_number : kFaults) {
    state.signals[state.signal_count++] = signal_number;
  }
  for (int signal_number : kInterrupts) {
    state.signals[state.signal_count++] = signal_number;
  }
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN;
       signal_number <= SIGRTMAX && state.signal_count < kMostSignals;
       ++signal_number) {
    state.signals[state.signal_count++] = signal_number;
  }
#endif
}

bool output_guarded() {
  return state.temporary != nullptr || state.written_over >= 0;
}

// Removes the temporary file of the output being written, or puts back the
// old bytes of an output being written over, once no other thread writes
// it any more.
void take_output_away() {
  state.output_ending.store(true);
  const int own = writing_output ? 1 : 0;
  while (state.writes_in_progress.load() > own) {
  }
  if (const char* path = state.temporary) unlink(path);
  const int fd = state.written_over;
  if (fd >= 0) put_back_bytes(fd, state.aside, state.aside_size);
}

extern "C" void end_interrupted_run(int signal_number, siginfo_t* info,
                                    void* context);

// The handler that was in place before the run's own, if it is another one.
const struct sigaction* other_before(int signal_number) {
  for (int i = 0; i < state.signal_count; ++i) {
    if (state.signals[i] != signal_number) continue;
    const struct sigaction& before = state.before[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      return before.sa_sigaction != nullptr &&
                     before.sa_sigaction != end_interrupted_run
                 ? &before
                 : nullptr;
    }
    return before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN
               ? &before
               : nullptr;
  }
  return nullptr;
}

extern "C" void end_interrupted_run(int signal_number, siginfo_t* info,
                                    void* context) {
  const bool unfinished = output_guarded();
  take_output_away();
  // A lowered CPU-time limit warns once more than the caller asked; the hard
  // limit still ends the run where it would have.
  if (!unfinished && signal_number == SIGXCPU && state.cpu_limit_lowered) {
    return;
  }
  // A handler that was there first has its say next, such as the one that
  // ends a run whose mapped query file was cut short (SIGBUS), or a
  // sanitizer's report of a crash.
  if (unfinished) {
    if (const struct sigaction* before = other_before(signal_number)) {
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

extern "C" void end_cut_short_run(int signal_number, siginfo_t* info, void*) {
  const char* address = static_cast<const char*>(info->si_addr);
  const char* begin = state.mapped_begin;
  // A SIGBUS sent by another process names no address.
  if (begin == nullptr || info->si_code <= 0 || address < begin ||
      address >= begin + state.mapped_size) {
    // Not the query file: returning retries the access, which now crashes.
    sigaction(signal_number, &state.before_mapping, nullptr);
    return;
  }
  // Threads that read the mapping at once fault at once: one cleans up and
  // tells, the others wait for the end it makes.
  if (state.ending.exchange(true)) {
    for (;;) pause();
  }
  take_output_away();
  if (const char* line = state.cut_short_line) {
    for (std::size_t size = std::strlen(line); size > 0;) {
      const ssize_t written = write(STDERR_FILENO, line, size);
      if (written <= 0) break;
      line += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  _exit(1);
}

// The signals from outside, which are blocked while a file is put under
// guard and while a handler runs.
sigset_t interrupt_set() {
  list_signals();
  sigset_t set;
  sigemptyset(&set);
  for (int i = kFaultCount; i < state.signal_count; ++i) {
    sigaddset(&set, state.signals[i]);
  }
  return set;
}

// A signal that the caller ignores (nohup, a background job) stays ignored.
void install_handlers() {
  struct sigaction handler = {};
  handler.sa_sigaction = end_interrupted_run;
  handler.sa_flags = SA_SIGINFO;
  handler.sa_mask = interrupt_set();
  for (int i = 0; i < state.signal_count; ++i) {
    sigaction(state.signals[i], nullptr, &state.before[i]);
    if (state.before[i].sa_handler != SIG_IGN) {
      sigaction(state.signals[i], &handler, nullptr);
    }
  }
}

void restore_handlers() {
  for (int i = 0; i < state.signal_count; ++i) {
    sigaction(state.signals[i], &state.before[i], nullptr);
  }
}

// Runs `guard`, which puts a file under guard or fails to, with the
// interrupts blocked in this thread (the other threads of natjoin block
// them for their whole life) and the handlers already in place: a fault
// signal sent from outside is not blocked, and may come at any time.
template <typename Guard>
void guard_with_interrupts_blocked(const Guard& guard) {
  const sigset_t interrupts = interrupt_set();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  const bool installed = output_guarded();
  if (!installed) install_handlers();
  guard();
  if (!installed && !output_guarded()) restore_handlers();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

int create_guarded(const std::string& path,
                   const std::function<int()>& create) {
  int error = 0;
  // The path is under guard before the file exists, so that no moment
  // passes with the file there and unguarded; should the creation fail, a
  // signal in between removes a file of that name that another run made, a
  // clash of six random letters at that very moment.
  guard_with_interrupts_blocked([&] {
    temporary_path = path;
    state.temporary = temporary_path.c_str();
    error = create();
    if (error != 0) state.temporary = nullptr;
  });
  return error;
}

void guard_written_over(int fd, int aside, std::uint64_t size) {
  guard_with_interrupts_blocked([&] {
    state.aside_size = size;
    state.aside = aside;
    state.written_over = fd;
  });
}

void forget_output() {
  const sigset_t interrupts = interrupt_set();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  if (output_guarded()) restore_handlers();
  state.temporary = nullptr;
  state.written_over = -1;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The thread's own mark is set before it is counted and cleared after, so
// that a handler on this thread never waits for this thread's own write.
OutputWrite::OutputWrite() {
  writing_output = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  state.writes_in_progress.fetch_add(1);
  if (!state.output_ending.load()) return;
  // A handler is taking the output away: it ends the process.
  state.writes_in_progress.fetch_sub(1);
  for (;;) pause();
}

OutputWrite::~OutputWrite() {
  state.writes_in_progress.fetch_sub(1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writing_output = false;
}

int put_back_bytes(int fd, int aside, std::uint64_t size) {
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

void guard_mapping(const char* begin, std::size_t size) {
  if (!mapping_caught) {
    mapping_caught = true;
    struct sigaction handler = {};
    handler.sa_sigaction = end_cut_short_run;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGBUS, &handler, &state.before_mapping);
  }
  state.mapped_size = size;
  state.mapped_begin = begin;
}

void forget_mapping() { state.mapped_begin = nullptr; }

void keep_cut_short_line(const char* line) { state.cut_short_line = line; }

sigset_t all_but_faults() {
  sigset_t set;
  sigfillset(&set);
  for (int fault : kFaults) sigdelset(&set, fault);
  return set;
}

void set_signals_for_failed_writes() {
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
        state.cpu_limit_lowered = 1;
        struct sigaction handler = {};
        handler.sa_sigaction = end_interrupted_run;
        handler.sa_flags = SA_SIGINFO;
        handler.sa_mask = interrupt_set();
        sigaction(SIGXCPU, &handler, nullptr);
      }
    }
  }
}
