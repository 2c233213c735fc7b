// Where the output text goes: a temporary file that replaces the output in
// one rename, or the output itself when there is nothing to rename over.
#include "output/output_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <ios>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "output/file_buffer.h"
#include "platform/platform.h"
#include "policy/policy.h"
#include "tasks/beside.h"

namespace {

using Write = std::function<void(std::ostream&)>;

// A file descriptor that is closed, and a temporary file that is removed,
// unless the run has put them to use; an exception thrown while the text is
// written thus takes the temporary file with it.
class Pending {
 public:
  explicit Pending(Platform& system) : platform(system) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    close();
    if (!temporary.empty()) {
      platform.remove_file(temporary);
      platform.forget_on_interrupt();
    }
  }

  int close() {
    const int error = fd >= 0 ? platform.close_file(fd) : 0;
    fd = -1;
    return error;
  }

  Platform& platform;
  int fd = -1;
  std::string temporary;  // empty once renamed or when writing in place
};

// Has `write` put the text on a stream into `buffer`; returns the errno of
// the first failed write, or 0. The stream throws at that failure, and at
// every use after it, so that the write stops there: a stream that only
// noted it would let the join work out every row of a text that goes
// nowhere, which for an accidental product of two large relations never
// ends. Only this stream throws; the standard error stream keeps noting
// its failures and nothing more. What else `write` throws passes on.
int write_text(FileBuffer& buffer, const Write& write) {
  std::ostream out(&buffer);
  out.exceptions(std::ios_base::badbit);
  try {
    write(out);
    out.flush();
  } catch (const std::exception&) {
    // The stream's own failure; the writers in between give it no other
    // type they can count on (std::ios_base::failure has two ABIs).
    if (buffer.error() == 0) throw;
  }
  return buffer.error();
}

// Writes the text to `file.fd` and closes it; returns the first failure. A
// new file that replaces another has its bytes sent on towards the disk as
// they are written, by a thread of its own where threads may be started.
int write_and_close(Pending& file, const Write& write,
                    std::uint64_t writeback) {
  Platform& platform = file.platform;
  FileBuffer buffer(platform, file.fd, writeback);
  int error = write_text(buffer, write);
  // Bytes written and gone back over, past the end of the text.
  if (error == 0 && buffer.end() > buffer.written()) {
    error = platform.truncate_file(file.fd, buffer.written());
  }
  buffer.finish();
  const int close_error = file.close();
  return error != 0 ? error : close_error;
}

int write_in_place(Platform& platform, const std::string& path,
                   const Write& write) {
  Pending file(platform);
  const int error = platform.open_in_place(path, file.fd);
  return error != 0 ? error : write_and_close(file, write, 0);
}

// The old bytes of a file written over, kept aside until the new text is
// whole; once copied whole, put back unless kept() is called, also when an
// exception passes.
class Aside {
 public:
  Aside(Platform& platform, int fd) : platform_(platform), fd_(fd) {}
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;
  ~Aside() {
    if (aside_ >= 0) {
      if (copied_ && !kept_) platform_.put_back(fd_, aside_, size_);
      platform_.forget_on_interrupt();
      platform_.close_file(aside_);
    }
  }

  // Copies the file's bytes aside; the file is not changed.
  int copy() {
    if (const int error = platform_.create_aside(aside_)) return error;
    char chunk[1 << 16];
    for (;;) {
      std::size_t got = 0;
      if (const int error =
              platform_.read_some(fd_, chunk, sizeof chunk, got)) {
        return error;
      }
      if (got == 0) break;
      if (const int error = platform_.write_all(aside_, chunk, got)) {
        return error;
      }
      size_ += got;
    }
    // Only a whole copy is put back: a part of one would cut the file.
    copied_ = true;
    platform_.put_back_on_interrupt(fd_, aside_, size_);
    return platform_.seek_file(fd_, 0);
  }

  void kept() { kept_ = true; }

 private:
  Platform& platform_;
  const int fd_;
  int aside_ = -1;
  std::uint64_t size_ = 0;
  bool copied_ = false;
  bool kept_ = false;
};

// An existing file in a folder that takes no new file, written over: its
// old bytes are copied aside first, so that a write that fails (a full
// disk, a file-size limit) or an interrupt puts them back. Without room
// for the copy, nothing is written.
int write_over(Platform& platform, const std::string& path,
               const Write& write) {
  Pending file(platform);
  if (const int error = platform.open_to_overwrite(path, file.fd)) {
    return error;
  }
  Aside aside(platform, file.fd);
  if (const int error = aside.copy()) return error;
  int error = 0;
  {
    FileBuffer buffer(platform, file.fd);
    error = write_text(buffer, write);
    if (error == 0) error = platform.truncate_file(file.fd, buffer.written());
  }
  if (error == 0) aside.kept();
  return error;
}

std::uint64_t random_seed() {
  std::uint64_t seed = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) | device();
  } catch (...) {
    // The clock alone still differs between runs; clashes are retried.
  }
  return seed;
}

// Returns ".NAME.natjoin-XXXXXX" in the folder of `path`, the X random.
std::string temporary_name(const std::string& path, const char* separators,
                           std::mt19937_64& random) {
  // A name of at most 255 bytes, the common limit, whatever NAME's length.
  constexpr std::size_t kNameKept = 200;
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t slash = path.find_last_of(separators);
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(0, name_start) + "." +
                     path.substr(name_start, kNameKept) + ".natjoin-";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name;
}

// Creates a temporary file beside `target`, with a name that no other file
// has; returns the errno of the last attempt when none could be made.
int create_beside(const OutputTarget& target, Pending& file) {
  constexpr int kAttempts = 100;
  std::mt19937_64 random(random_seed());
  Platform& platform = file.platform;
  int error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name =
        temporary_name(target.path, platform.path_separators(), random);
    error = platform.create_temporary(name, target, file.fd);
    if (error == 0) {
      file.temporary = name;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return error;
}

bool ends_in_separator(const Platform& platform, const std::string& path) {
  return path.empty() ||
         path.find_last_of(platform.path_separators()) == path.size() - 1;
}

// A folder that refuses new files may still let its files be rewritten.
bool folder_refuses_new_files(int error) {
  return error == EACCES || error == EPERM;
}

}  // namespace

bool output_line_ends_translated() {
  return Platform::current().crlf_line_ends();
}

bool output_written_aside(const std::string& path) {
  Platform& platform = Platform::current();
  const OutputTarget::Kind kind = platform.find_output_target(path).kind;
  return kind != OutputTarget::Kind::kOther &&
         !ends_in_separator(platform, path);
}

int write_output_file(const std::string& path, const Write& write,
                      RunPolicy policy) {
  Platform& platform = Platform::current();
  const OutputTarget target = platform.find_output_target(path);
  if (target.kind == OutputTarget::Kind::kOther ||
      ends_in_separator(platform, path)) {
    return write_in_place(platform, path, write);
  }
  // The pages of a large old text are freed on a thread of their own while
  // the new text is written, which then takes them as they come.
  std::optional<Beside> dropping;
  if (target.kind == OutputTarget::Kind::kRegularFile) {
    if (const int error = platform.check_writable(target.path)) return error;
    // A size past any size_t is more than enough.
    if (policy.drops_pages_beside(static_cast<std::size_t>(
            std::min<std::uint64_t>(target.size, SIZE_MAX)))) {
      dropping.emplace(
          [&platform, &target] { platform.drop_cached_pages(target.path); });
    } else {
      platform.drop_cached_pages(target.path);
    }
  }
  Pending file(platform);
  if (const int error = create_beside(target, file)) {
    // The file itself is about to be written: no pages are freed under it.
    dropping.reset();
    if (!folder_refuses_new_files(error)) return error;
    return target.kind == OutputTarget::Kind::kRegularFile
               ? write_over(platform, target.path, write)
               : write_in_place(platform, path, write);
  }
  const std::uint64_t writeback =
      target.kind == OutputTarget::Kind::kRegularFile
          ? policy.writeback_stretch()
          : 0;
  if (const int error = write_and_close(file, write, writeback)) {
    return error;
  }
  dropping.reset();
  if (const int error = platform.replace_file(file.temporary, target.path)) {
    return error;
  }
  file.temporary.clear();
  platform.forget_on_interrupt();
  return 0;
}
