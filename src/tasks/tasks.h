#ifndef NATJOIN_TASKS_TASKS_H_
#define NATJOIN_TASKS_TASKS_H_

// The door to running independent pieces of work on several threads at
// once: how many threads a run may use, and a pool that lasts for one
// batch of tasks.

#include <cstddef>
#include <functional>
#include <thread>

// How many threads evaluate a join.
struct Parallelism {
  std::size_t threads = 1;
  // Whether to use them however small the work is; otherwise work that
  // would gain less than starting threads costs is done by the calling
  // thread alone.
  bool for_any_size = false;

  // Whether work of `size` units is shared out among the threads, where
  // `enough` units pay for starting them.
  bool shares(std::size_t size, std::size_t enough) const {
    return threads > 1 && (for_any_size || size >= enough);
  }
};

// Runs `task(0)` to `task(count - 1)`, each once, on up to `threads`
// threads, the calling one among them, and returns when all have ended.
// Where the system gives fewer threads than asked, those it gives do the
// work. Once a task throws, no further task starts, and the exception of
// the task with the lowest number is thrown here.
void run_tasks(std::size_t threads, std::size_t count,
               const std::function<void(std::size_t)>& task);

// Starts `body` on a thread of its own that takes none of the signals sent
// to the process (but the faults it raises itself), so that those reach the
// main thread, whose handlers take an unfinished output away. Throws
// std::system_error where the system gives no thread. Every thread of
// natjoin is started here.
std::thread start_thread(std::function<void()> body);

#endif  // NATJOIN_TASKS_TASKS_H_
