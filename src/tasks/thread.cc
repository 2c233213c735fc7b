// Every thread of natjoin, started by the platform as tasks/ asks.
#include <cerrno>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "policy/policy.h"
#include "tasks/tasks.h"

std::thread start_thread(std::function<void()> body) {
  Platform& platform = Platform::current();
  // Before the first thread starts, for all that follow.
  static const bool bounded = [&platform] {
    platform.bound_thread_reservations(RunPolicy::kStackBytes,
                                       RunPolicy::kArenas);
    return true;
  }();
  static_cast<void>(bounded);
  try {
    return platform.start_thread(std::move(body));
  } catch (const std::bad_alloc&) {
    // The thread's own state found no memory: no thread is given.
    throw std::system_error(EAGAIN, std::generic_category());
  }
}
