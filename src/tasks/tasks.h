#ifndef NATJOIN_TASKS_TASKS_H_
#define NATJOIN_TASKS_TASKS_H_

// The door to the threads of a run: a pool that runs a round of tasks on
// them, and the start of a thread of its own. How many there are, and when
// work is worth sharing out among them, the run policy says
// (policy/policy.h).
// Every thread, lock, condition variable and queue of natjoin lives in
// tasks/ (ordered.h hands pieces on in order, beside.h does one piece of
// work beside the caller's, handoff.h works on items handed on by it,
// limit.h is a limit that one thread lowers while another works up to it);
// the rest of the program cuts its work into tasks and hands them here, and
// starts no thread itself.
//
// What every task may rely on, and what it may touch:
// - The tasks of one round may run at once, on different threads and in
//   any order; each runs at most once. run_tasks() returns only once every
//   task that started has ended, so a task may use whatever its caller
//   keeps until then.
// - A task writes only what is its own: the element of its number in a
//   vector made before the round, a part of room made for it, such as a
//   Rows::Room. What the tasks share they only read, and nothing changes
//   it while the round runs. A class that tasks use at once says so in its
//   header.
// - A round asked for from inside a task runs on that task's thread alone,
//   its tasks in order: tasks may nest, but gain no threads by it.
// - Once a task throws, no task starts after it, and run_tasks() throws the
//   exception of the lowest-numbered task that threw, once the others have
//   ended.
// - Where the system gives fewer threads than asked, or none, those it
//   gives (the calling thread among them) do all the work; nothing fails
//   for want of threads.

#include <cstddef>
#include <functional>
#include <thread>

// Runs `task(0)` to `task(count - 1)`, each once, on up to `threads`
// threads, the calling one among them, and returns when all have ended.
void run_tasks(std::size_t threads, std::size_t count,
               const std::function<void(std::size_t)>& task);

// Starts `body` on a thread of its own that takes none of the signals sent
// to the process (but the faults it raises itself), so that those reach the
// main thread, whose handlers take an unfinished output away, with a stack
// and a share of the malloc arenas that the run policy bounds
// (RunPolicy::kStackBytes, RunPolicy::kArenas). Throws
// std::system_error where the system gives no thread, for want of memory
// too; the signals of the calling thread are as they were in every case.
// Every thread of natjoin is started here.
std::thread start_thread(std::function<void()> body);

#endif  // NATJOIN_TASKS_TASKS_H_
