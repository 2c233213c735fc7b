#ifndef NATJOIN_OUTPUT_FILE_SYSTEM_H_
#define NATJOIN_OUTPUT_FILE_SYSTEM_H_

// The few calls on files that replacing the output needs, one implementation
// per platform (file_system_posix.cc, file_system_windows.cc). Each returns 0
// on success, otherwise the errno of the failure. Nothing here is meant to be
// called from more than one thread.

#include <cstddef>
#include <cstdint>
#include <string>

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

OutputTarget find_output_target(const std::string& path);

// Whether the existing file at `path` may be opened for writing, tried the
// way a write in place would open it, without changing the file.
int check_writable(const std::string& path);

// Lets the system reuse the memory that caches the file at `path`, whose
// text stays as it is. Freshly allocated memory costs more to write than
// memory just given back, so the old text's pages are freed before the new
// text's are taken (on a 300 MB output, a sixth of the run).
void drop_cached_pages(const std::string& path);

// Opens `path` for writing, created or emptied; a path that names a
// descriptor of this process open for appending, as /dev/stdout does after
// ">> log", is opened for appending instead, and nothing is emptied.
int open_in_place(const std::string& path, int& fd);

// Opens the existing file at `path` for reading and writing over, as it is.
int open_to_overwrite(const std::string& path, int& fd);

// Creates an unnamed file for keeping bytes aside, which goes when it is
// closed or the process ends.
int create_aside(int& fd);

// Reads up to `size` bytes on from the position of `fd`; `got` is 0 at the
// end.
int read_some(int fd, char* bytes, std::size_t size, std::size_t& got);

// Moves the position of `fd` to its start.
int rewind_file(int fd);

// Moves the position of `fd` to `offset`.
int seek_file(int fd, std::uint64_t offset);

// Cuts or extends the file open as `fd` to `size` bytes.
int truncate_file(int fd, std::uint64_t size);

// Puts the `size` bytes kept in `aside` back as the whole of the file open
// as `fd`. Safe to call from a signal handler.
int put_back(int fd, int aside, std::uint64_t size);

// Until forget_on_interrupt(), an interrupted run puts the bytes kept in
// `aside` back as the file open as `fd`, as put_back() does, and then ends
// as the signal ends it.
void put_back_on_interrupt(int fd, int aside, std::uint64_t size);

// Creates `path`, which must not exist yet, with `target`'s permission bits,
// and its owner and group where the system lets this process give them,
// when the target exists; else with those a new file gets. Until
// forget_on_interrupt(), an interrupted run (any signal that ends a process
// and may be caught: Ctrl-C, SIGTERM, SIGHUP, SIGXCPU among them) removes
// the file and then ends as the signal ends it.
int create_temporary(const std::string& path, const OutputTarget& target,
                     int& fd);
void forget_on_interrupt();

int write_all(int fd, const char* bytes, std::size_t size);

// Starts writing `size` bytes of the file open as `fd`, from `offset` on,
// to its disk, without waiting for them; where the system cannot, or the
// file is no regular file, this does nothing.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t size);
int close_file(int fd);

// Renames `from` over `to`, replacing it in one step.
int replace_file(const std::string& from, const std::string& to);

void remove_file(const std::string& path);

// Whether lines end in CR LF in the files of this platform.
bool crlf_line_ends();

// The bytes that end a folder's part of a path.
const char* path_separators();

#endif  // NATJOIN_OUTPUT_FILE_SYSTEM_H_
