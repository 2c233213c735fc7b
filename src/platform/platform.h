#ifndef NATJOIN_PLATFORM_PLATFORM_H_
#define NATJOIN_PLATFORM_PLATFORM_H_

// The door to the system: every call that natjoin makes on files, pages of
// memory, threads and signals goes through a Platform, one implementation
// per system (platform_posix.cc, which WebAssembly uses too, and
// platform_windows.cc), so that the rest of the program is the same
// everywhere, and a test can stand another platform in for the system's to
// meet the faults a system gives (a full disk, a refused open, no thread)
// where it chooses.
//
// A file is a descriptor of the C runtime. A call that can fail returns 0
// on success, otherwise the errno of the failure, or -1 when the system
// gave none. Pages, threads, and the reads and writes of files that a
// thread owns may be asked for by any thread at once; the other calls are
// made by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// What tells one state of a file from another.
struct FileFacts {
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds, as fine as the system keeps them
  std::int64_t changed = 0;   // the same for the last change of any kind
};

// What an output path names, with symbolic links followed.
struct OutputTarget {
  enum class Kind { kNothing, kRegularFile, kOther };

  std::string path;  // the path of the file itself, links resolved
  Kind kind = Kind::kNothing;
  unsigned mode = 0;  // permission bits of an existing regular file
  unsigned owner = 0;
  unsigned group = 0;
  std::uint64_t size = 0;  // bytes of an existing regular file
};

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // The platform of the system that the program runs on, one for the
  // whole process, defined by that system's file.
  static Platform& system();

  // The platform that every call goes to: system(), or the one that a
  // PlatformStandIn puts in its place.
  static Platform& current();

  // The files a run reads.

  // Opens the file at `path` for reading.
  virtual int open_to_read(const std::string& path, int& fd) = 0;

  // The facts of the file open as `fd`, or of the file at `path`.
  virtual int facts(int fd, FileFacts& facts) = 0;
  virtual int facts_at(const std::string& path, FileFacts& facts) = 0;

  // Reads up to `size` bytes on from the position of `fd`; `got` is 0 at
  // the end.
  virtual int read_some(int fd, char* bytes, std::size_t size,
                        std::size_t& got) = 0;

  // Reads up to `size` bytes at `offset` of a regular file, wherever the
  // position of `fd` is; `got` is 0 at the end.
  virtual int read_at(int fd, std::uint64_t offset, char* bytes,
                      std::size_t size, std::size_t& got) = 0;

  // The first `size` bytes of the regular file open as `fd`, mapped into
  // memory to be read; null where the system maps nothing or refuses.
  // Until unmap(), a read of a page that another process has cut off the
  // file ends the run: what an interrupt takes away is taken away (see
  // create_temporary()), the line last given to set_cut_short_line() goes
  // to the standard error stream, and the process ends with status 1. A
  // fault anywhere else stays a crash.
  virtual const char* map(int fd, std::size_t size) = 0;
  virtual void unmap(const char* text, std::size_t size) = 0;

  // Lets the pages that lie wholly between `begin` and `end`, bytes of a
  // mapping of map(), go from memory: read again, they come back from the
  // file. Does nothing where the system keeps them.
  virtual void let_go_of_mapped(const char* begin,
                                const char* end) noexcept = 0;
  // Enters the pages between `begin` and `end`, bytes of a mapping of
  // map(), as reading them does, but at once.
  virtual void bring_in_mapped(const char* begin, const char* end) noexcept = 0;

  // The whole line, line end included; it must live until the process
  // ends or the next call. Any thread may be reading a mapping meanwhile.
  virtual void set_cut_short_line(const char* line) = 0;

  // The files a run writes. Those of a run's output are replaced by one
  // thread.

  virtual OutputTarget find_output_target(const std::string& path) = 0;

  // Whether the existing file at `path` may be opened for writing, tried
  // the way a write in place would open it, without changing the file.
  virtual int check_writable(const std::string& path) = 0;

  // Lets the system reuse the memory that caches the file at `path`, whose
  // text stays as it is. Freshly allocated memory costs more to write than
  // memory just given back, so the old text's pages are freed before the
  // new text's are taken (on a 300 MB output, a sixth of the run).
  virtual void drop_cached_pages(const std::string& path) = 0;

  // Opens `path` for writing, created or emptied; a path that names a
  // descriptor of this process open for appending, as /dev/stdout does
  // after ">> log", is opened for appending instead, and nothing is
  // emptied.
  virtual int open_in_place(const std::string& path, int& fd) = 0;

  // Opens the existing file at `path` for reading and writing over, as it
  // is.
  virtual int open_to_overwrite(const std::string& path, int& fd) = 0;

  // Creates an unnamed file for keeping bytes aside, which goes when it is
  // closed or the process ends.
  virtual int create_aside(int& fd) = 0;

  // Creates `path`, which must not exist yet, with `target`'s permission
  // bits, and its owner and group where the system lets this process give
  // them, when the target exists; else with those a new file gets. Until
  // forget_on_interrupt(), an interrupted run (any signal that ends a
  // process and may be caught: Ctrl-C, SIGTERM, SIGHUP, SIGXCPU among them)
  // removes the file and then ends as the signal ends it.
  virtual int create_temporary(const std::string& path,
                               const OutputTarget& target, int& fd) = 0;

  // Puts the `size` bytes kept in `aside` back as the whole of the file
  // open as `fd`.
  virtual int put_back(int fd, int aside, std::uint64_t size) = 0;

  // Until forget_on_interrupt(), an interrupted run puts the bytes kept in
  // `aside` back as the file open as `fd`, as put_back() does, and then
  // ends as the signal ends it.
  virtual void put_back_on_interrupt(int fd, int aside, std::uint64_t size) = 0;
  virtual void forget_on_interrupt() = 0;

  virtual int write_all(int fd, const char* bytes, std::size_t size) = 0;

  // Moves the position of `fd` to `offset`.
  virtual int seek_file(int fd, std::uint64_t offset) = 0;

  // Cuts or extends the file open as `fd` to `size` bytes.
  virtual int truncate_file(int fd, std::uint64_t size) = 0;

  // Starts writing `size` bytes of the file open as `fd`, from `offset` on,
  // to its disk, without waiting for them; where the system cannot, or the
  // file is no regular file, this does nothing.
  virtual void start_writeback(int fd, std::uint64_t offset,
                               std::uint64_t size) = 0;

  virtual int close_file(int fd) = 0;

  // Renames `from` over `to`, replacing it in one step.
  virtual int replace_file(const std::string& from, const std::string& to) = 0;

  virtual void remove_file(const std::string& path) = 0;

  // Whether lines end in CR LF in the files of this platform.
  virtual bool crlf_line_ends() const = 0;

  // The bytes that end a folder's part of a path.
  virtual const char* path_separators() const = 0;

  // The process.

  // Whether the standard error stream is the null device, where whatever
  // is written goes nowhere.
  virtual bool standard_error_discarded() = 0;

  // Makes a file-size limit or a standard error stream that nobody reads
  // fail the write that meets it, instead of ending the process (SIGXFSZ,
  // SIGPIPE), and a CPU-time limit whose end would kill the process
  // outright warn it a second before (SIGXCPU), which leaves time to take
  // an unfinished output away.
  virtual void survive_failed_writes() = 0;

  // Ends a complete run as the platform's console programs do: on Windows
  // by handing "PAUSE" to the command interpreter, which waits for a key
  // when standard input is a console; elsewhere by nothing.
  virtual void pause_after_run() = 0;

  // Pages of memory.

  // Returns `bytes` bytes of pages of their own, or throws std::bad_alloc.
  virtual void* take_pages(std::size_t bytes) = 0;

  // Gives back pages that take_pages(bytes) returned.
  virtual void give_back_pages(void* pages, std::size_t bytes) noexcept = 0;

  // Threads, which tasks/ alone asks for.

  // Bounds what each thread started from now on reserves of the address
  // space: a stack of `stack_bytes`, and a share of `arenas` malloc arenas
  // for all threads, the main one among them. Does nothing where the system
  // sets no such limit.
  virtual void bound_thread_reservations(std::size_t stack_bytes,
                                         int arenas) = 0;

  // Starts `body` on a thread of its own that takes none of the signals
  // sent to the process (but the faults it raises itself), so that those
  // reach the thread that writes the output. Throws what std::thread
  // throws where the system gives no thread; the signals of the calling
  // thread are as they were in every case.
  virtual std::thread start_thread(std::function<void()> body) = 0;
};

// For tests: puts `stand_in` in the place of the current platform for as
// long as it lives, so that every call on the system goes to `stand_in`.
// Made and destroyed while no other thread uses the platform.
class PlatformStandIn {
 public:
  explicit PlatformStandIn(Platform& stand_in);
  ~PlatformStandIn();
  PlatformStandIn(const PlatformStandIn&) = delete;
  PlatformStandIn& operator=(const PlatformStandIn&) = delete;

 private:
  Platform* before_;
};

#endif  // NATJOIN_PLATFORM_PLATFORM_H_
