// A thread started with the signals sent to the process blocked, so that
// they reach the main thread, whose handlers take an unfinished output away,
// and with the address space it reserves bounded.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tasks/tasks.h"

namespace {

// Bounds, before the first thread starts, what every thread reserves:
// std::thread takes the stack size of the default attributes, and glibc
// reads the most arenas when a second thread first allocates.
void bound_reservations() {
#ifdef __GLIBC__
  static const bool bounded = [] {
    mallopt(M_ARENA_MAX, Reservation::kArenas);
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, Reservation::kStackBytes);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
    return true;
  }();
  static_cast<void>(bounded);
#endif
}

// Blocks the signals sent to the process in the calling thread for as long
// as it lives, as a new thread starts with the mask of the one that starts
// it; its end puts the mask back however the start went.
class QuietSignals {
 public:
  QuietSignals() {
    sigset_t quiet;
    sigfillset(&quiet);
    for (int fault :
         {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
      sigdelset(&quiet, fault);
    }
    pthread_sigmask(SIG_BLOCK, &quiet, &before_);
  }
  ~QuietSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  QuietSignals(const QuietSignals&) = delete;
  QuietSignals& operator=(const QuietSignals&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

std::thread start_thread(std::function<void()> body) {
  bound_reservations();
  const QuietSignals quiet;
  try {
    return std::thread(std::move(body));
  } catch (const std::bad_alloc&) {
    // The thread's own state found no memory: no thread is given.
    throw std::system_error(EAGAIN, std::generic_category());
  }
}
