#ifndef NATJOIN_PLATFORM_SIGNALS_POSIX_H_
#define NATJOIN_PLATFORM_SIGNALS_POSIX_H_

// The signal handlers of natjoin on POSIX systems, and everything they
// read: one takes an unfinished output away when a signal ends the run, the
// other ends a run whose mapped query file was cut short. For
// platform_posix.cc alone, called by the thread that writes the output.

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Runs `create`, which creates the file at `path` and returns 0 or the
// errno of its failure, with the path under guard from before the file
// exists: until forget_output(), a signal that ends the run removes the
// file first. After a failed creation nothing is under guard.
int create_guarded(const std::string& path, const std::function<int()>& create);

// Until forget_output(), a signal that ends the run first puts the `size`
// bytes kept in `aside` back as the file open as `fd`.
void guard_written_over(int fd, int aside, std::uint64_t size);

void forget_output();

// Marks a write_all() of the output in progress on this thread for as long
// as it lives. The output is written by whichever thread's piece is next,
// while a signal that ends the run reaches another: its handler lets no
// write begin any more and waits for those in progress before it takes the
// output away, so that no write lands after the old bytes are put back. A
// thread whose write would begin then waits for the end the handler makes.
class OutputWrite {
 public:
  OutputWrite();
  ~OutputWrite();
  OutputWrite(const OutputWrite&) = delete;
  OutputWrite& operator=(const OutputWrite&) = delete;
};

// Puts the `size` bytes kept in `aside` back as the whole of the file open
// as `fd`. Only system calls, so that a handler may call it.
int put_back_bytes(int fd, int aside, std::uint64_t size);

// Until forget_mapping(), a fault on the `size` bytes from `begin`, on
// whichever thread, ends the run as Platform::map() says.
void guard_mapping(const char* begin, std::size_t size);
void forget_mapping();

// The line that tells that the mapped file was cut short, as
// Platform::set_cut_short_line() takes it.
void keep_cut_short_line(const char* line);

// As Platform::survive_failed_writes() says.
void set_signals_for_failed_writes();

// Every signal but the faults, which a thread raises on itself and which
// therefore are never blocked: what a thread started for the run blocks.
sigset_t all_but_faults();

#endif  // NATJOIN_PLATFORM_SIGNALS_POSIX_H_
