// A thread on Windows, which sends no signals that a thread could take in
// the main thread's place.
#include <functional>
#include <thread>
#include <utility>

#include "tasks/tasks.h"

std::thread start_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}
