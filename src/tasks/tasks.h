#ifndef NATJOIN_TASKS_TASKS_H_
#define NATJOIN_TASKS_TASKS_H_

// The door to the threads of a run: how many there are, when work is worth
// sharing out among them, and a pool that runs a batch of tasks on them.
// Every thread, lock, condition variable and queue of natjoin lives in
// tasks/ (ordered.h hands pieces on in order, beside.h does one piece of
// work beside the caller's, handoff.h works on items handed on by it,
// limit.h is a limit that one thread lowers while another works up to it);
// the rest of the program cuts its work into tasks and hands them here, and
// starts no thread itself.
//
// What every task may rely on, and what it may touch:
// - The tasks of one batch may run at once, on different threads and in
//   any order; each runs at most once. run_tasks() returns only once every
//   task that started has ended, so a task may use whatever its caller
//   keeps until then.
// - A task writes only what is its own: the element of its number in a
//   vector made before the batch, a part of room made for it, such as a
//   Rows::Room. What the tasks share they only read, and nothing changes
//   it while the batch runs. A class that tasks use at once says so in its
//   header.
// - A batch asked for from inside a task runs on that task's thread alone,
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

// How many threads a run has, and whether a piece of work is shared out
// among them. The thresholds were chosen by timing the one_to_one
// benchmark (benchmarks/compare.sh) at a few sizes on 15 cores, with every
// stage on one thread against every stage on fifteen (NATJOIN_THREADS=1
// and 15, medians of 15 alternated runs): 4,096 rows a side (150 KB) took
// 8.8 ms against 13.9 ms, 32,768 (1.4 MB) 19.4 against 21.7 ms, 131,072
// (6 MB) 59 against 41 ms. Below them, starting the threads costs more
// than they save.
struct Parallelism {
  // Rows of a join step: right rows to key, left rows to find matches for.
  static constexpr std::size_t kRows = std::size_t{1} << 15;
  // Bytes of a block of data lines to read.
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  // Work that is shared out is cut into this many pieces a thread, so
  // that threads that finish early find more to do.
  static constexpr std::size_t kPiecesPerThread = 4;
  // Work whose every part keeps memory of its own (a piece's groups or row
  // places, a part of an index, a piece's text waiting to be written) is
  // cut into this many parts a thread. One, two and four a thread took
  // fan_out 410, 387 and 388 ms, small_left 221, 219 and 218 ms, and
  // one_to_one 150, 153 and 155 ms (medians of 11 alternated runs).
  static constexpr std::size_t kPartsPerThread = 2;
  // A piece of the rows a join writes holds about this many matches at
  // most, unless a single left row has more, so that its text stays small.
  // Pieces of 2,048, 8,192 and 32,768 matches wrote one_to_one (1M
  // matches) in 136, 135 and 140 ms, and fan_out (4M) in 321, 306 and
  // 339 ms (medians of 15 and 11 alternated runs on 15 cores).
  static constexpr std::size_t kPieceMatches = std::size_t{1} << 13;
  // A piece whose text passes this many bytes hands it on as soon as the
  // pieces before it are out, instead of holding it: the text that all
  // pieces hold at once stays below (threads + parts) pieces of it. A
  // product of two relations of 1M rows each (a left row matches 1M rows,
  // 28 MB of text) held 24 GB after 6 s on 15 threads without it; with
  // pieces of at most 2 MiB it peaks at 206 MB (114 MB on one thread) and
  // writes 2.7 GB in 3 s (one thread 2.5 GB). A piece of fan_out holds
  // 1.6 MB: at 1 MiB, its pieces waited for their turn, and fan_out took
  // 0.27 s against 0.17 s.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 21;
  // A left row's matches past this many are not listed with those of the
  // other left rows of its batch, but handed on from the right index a
  // piece at a time: a left row of that product would list 16 MB of
  // matches in each batch in flight, 0.6 GB a thread (a run on one thread
  // peaked at 614 MB with them listed, 114 MB without).
  static constexpr std::size_t kListedMatches = std::size_t{1} << 10;

  // A search that stops at the first item found (what would have made a
  // join step match, in --check) looks through its items in this many
  // waves of pieces, one wave on all threads at a time, and stops after
  // the wave that finds one. --check of a step whose 1M keys a side differ
  // in letter case, the first pair at the start, took 0.22 s against
  // 0.23 s in one wave (medians of 9 alternated runs, a busy machine).
  static constexpr std::size_t kSearchWaves = 16;

  std::size_t threads = 1;
  // Whether to use them however small the work is; otherwise work below
  // the thresholds is done by the calling thread alone.
  bool for_any_size = false;

  // Whether work of `size` units is shared out among the threads, where
  // `enough` units pay for starting them.
  bool shares(std::size_t size, std::size_t enough) const {
    return threads > 1 && (for_any_size || size >= enough);
  }
  bool shares_rows(std::size_t rows) const { return shares(rows, kRows); }
  bool shares_bytes(std::size_t bytes) const { return shares(bytes, kBytes); }

  // How many pieces, or parts that keep memory of their own, work that is
  // shared out is cut into.
  std::size_t pieces() const { return kPiecesPerThread * threads; }
  std::size_t parts() const { return kPartsPerThread * threads; }
};

// The address space every thread started here reserves, which a memory
// limit (ulimit -v) counts in full whether it is used or not. Left to
// glibc, each thread reserved a stack of RLIMIT_STACK (8 MiB) and a malloc
// arena of 64 MiB of its own, up to eight arenas a core: a 2 MB file that
// one thread ran in 14 MB ran in every limit only from 168 MB up on 2
// threads, 603 MB on 15 and 2,974 MB on 64, and below failed now and then
// with a false "out of memory". With the sizes below: from 15, 19 and
// 39 MB.
// Windows, which has no such limit, keeps its own sizes.
struct Reservation {
  // Bytes of a thread's stack. No task recurses: every test passed with
  // stacks of 32 KiB in a Debug build, and this is eight times that.
  static constexpr std::size_t kStackBytes = std::size_t{256} << 10;
  // Malloc arenas that all threads share, the main one among them. One
  // arena against glibc's one a thread timed one_to_one 75.6 against
  // 75.7 ms, fan_out 175.6 against 173.8 ms (145.0 against 148.6 in 21
  // other runs), small_left 106.7 against 110.2 ms (1M rows, 15 threads,
  // medians of 15 alternated runs).
  static constexpr int kArenas = 1;
};

// Runs `task(0)` to `task(count - 1)`, each once, on up to `threads`
// threads, the calling one among them, and returns when all have ended.
void run_tasks(std::size_t threads, std::size_t count,
               const std::function<void(std::size_t)>& task);

// Starts `body` on a thread of its own that takes none of the signals sent
// to the process (but the faults it raises itself), so that those reach the
// main thread, whose handlers take an unfinished output away, with a stack
// and a share of the malloc arenas that Reservation bounds. Throws
// std::system_error where the system gives no thread, for want of memory
// too; the signals of the calling thread are as they were in every case.
// Every thread of natjoin is started here.
std::thread start_thread(std::function<void()> body);

#endif  // NATJOIN_TASKS_TASKS_H_
