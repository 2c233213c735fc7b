// A thread started with the signals sent to the process blocked, so that
// they reach the main thread, whose handlers take an unfinished output away.
#include <pthread.h>
#include <signal.h>

#include <functional>
#include <thread>
#include <utility>

#include "tasks/tasks.h"

std::thread start_thread(std::function<void()> body) {
  // A new thread starts with the signal mask of the one that starts it.
  sigset_t quiet;
  sigfillset(&quiet);
  for (int fault :
       {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&quiet, fault);
  }
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &quiet, &before);
  try {
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}
