#ifndef NATJOIN_TESTS_FAULTY_PLATFORM_H_
#define NATJOIN_TESTS_FAULTY_PLATFORM_H_

// A platform that stands in for the system's while it lives and passes
// every call on to it, but for the faults it is told to inject: a call
// refused with an errno, a disk that fills, threads or pages refused. It
// counts what it was asked for, so that a test can tell that the code met
// the fault.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

class FaultyPlatform : public Platform {
 public:
  // The calls that may be refused.
  enum class Call {
    kOpenToRead,
    kReadSome,
    kMap,
    kCheckWritable,
    kOpenInPlace,
    kOpenToOverwrite,
    kCreateAside,
    kCreateTemporary,
    kTruncateFile,
    kCloseFile,
    kReplaceFile,
  };

  FaultyPlatform() : system_(Platform::system()), stand_in_(*this) {}

  // Each call named here fails with its errno, without reaching the
  // system; a refused close still closes the file.
  std::map<Call, int> refused;
  // The bytes that the disk still takes: a write that passes them writes
  // what fits and fails with ENOSPC, as does every write after it.
  std::uint64_t disk_room = UINT64_MAX;
  // How many threads the system gives; asked for more, it refuses them
  // with EAGAIN.
  std::size_t threads_given = SIZE_MAX;
  // Whether pages of memory are refused (std::bad_alloc).
  bool pages_refused = false;

  // What the code asked for.
  std::atomic<std::size_t> threads_asked{0};
  std::atomic<std::size_t> threads_started{0};
  std::atomic<std::size_t> pages_asked{0};
  std::size_t maps_asked = 0;
  std::size_t maps_given = 0;
  // The first and last byte of all the mapped text given up.
  std::atomic<const char*> let_go_from{nullptr};
  std::atomic<const char*> let_go_to{nullptr};
  std::size_t failed_writes = 0;

  int open_to_read(const std::string& path, int& fd) override {
    if (const int error = refusal(Call::kOpenToRead)) return error;
    return system_.open_to_read(path, fd);
  }
  int facts(int fd, FileFacts& facts) override {
    return system_.facts(fd, facts);
  }
  int facts_at(const std::string& path, FileFacts& facts) override {
    return system_.facts_at(path, facts);
  }
  int read_some(int fd, char* bytes, std::size_t size,
                std::size_t& got) override {
    if (const int error = refusal(Call::kReadSome)) return error;
    return system_.read_some(fd, bytes, size, got);
  }
  int read_at(int fd, std::uint64_t offset, char* bytes, std::size_t size,
              std::size_t& got) override {
    return system_.read_at(fd, offset, bytes, size, got);
  }
  const char* map(int fd, std::size_t size) override {
    ++maps_asked;
    if (refusal(Call::kMap) != 0) return nullptr;
    const char* text = system_.map(fd, size);
    if (text != nullptr) ++maps_given;
    return text;
  }
  void unmap(const char* text, std::size_t size) override {
    system_.unmap(text, size);
  }
  void let_go_of_mapped(const char* begin, const char* end) noexcept override {
    const char* from = let_go_from.load();
    while ((from == nullptr || begin < from) &&
           !let_go_from.compare_exchange_weak(from, begin)) {
    }
    const char* to = let_go_to.load();
    while (end > to && !let_go_to.compare_exchange_weak(to, end)) {
    }
    system_.let_go_of_mapped(begin, end);
  }
  void bring_in_mapped(const char* begin, const char* end) noexcept override {
    system_.bring_in_mapped(begin, end);
  }
  void set_cut_short_line(const char* line) override {
    system_.set_cut_short_line(line);
  }

  OutputTarget find_output_target(const std::string& path) override {
    return system_.find_output_target(path);
  }
  int check_writable(const std::string& path) override {
    if (const int error = refusal(Call::kCheckWritable)) return error;
    return system_.check_writable(path);
  }
  void drop_cached_pages(const std::string& path) override {
    system_.drop_cached_pages(path);
  }
  int open_in_place(const std::string& path, int& fd) override {
    if (const int error = refusal(Call::kOpenInPlace)) return error;
    return system_.open_in_place(path, fd);
  }
  int open_to_overwrite(const std::string& path, int& fd) override {
    if (const int error = refusal(Call::kOpenToOverwrite)) return error;
    return system_.open_to_overwrite(path, fd);
  }
  int create_aside(int& fd) override {
    if (const int error = refusal(Call::kCreateAside)) return error;
    return system_.create_aside(fd);
  }
  int create_temporary(const std::string& path, const OutputTarget& target,
                       int& fd) override {
    if (const int error = refusal(Call::kCreateTemporary)) return error;
    return system_.create_temporary(path, target, fd);
  }
  int put_back(int fd, int aside, std::uint64_t size) override {
    return system_.put_back(fd, aside, size);
  }
  void put_back_on_interrupt(int fd, int aside, std::uint64_t size) override {
    system_.put_back_on_interrupt(fd, aside, size);
  }
  void forget_on_interrupt() override { system_.forget_on_interrupt(); }
  int write_all(int fd, const char* bytes, std::size_t size) override {
    if (size > disk_room) {
      ++failed_writes;
      const std::size_t fits = static_cast<std::size_t>(disk_room);
      disk_room = 0;
      const int error = system_.write_all(fd, bytes, fits);
      return error != 0 ? error : ENOSPC;
    }
    if (disk_room != UINT64_MAX) disk_room -= size;
    return system_.write_all(fd, bytes, size);
  }
  int seek_file(int fd, std::uint64_t offset) override {
    return system_.seek_file(fd, offset);
  }
  int truncate_file(int fd, std::uint64_t size) override {
    if (const int error = refusal(Call::kTruncateFile)) return error;
    return system_.truncate_file(fd, size);
  }
  void start_writeback(int fd, std::uint64_t offset,
                       std::uint64_t size) override {
    system_.start_writeback(fd, offset, size);
  }
  int close_file(int fd) override {
    const int error = system_.close_file(fd);
    if (const int refused_error = refusal(Call::kCloseFile)) {
      return refused_error;
    }
    return error;
  }
  int replace_file(const std::string& from, const std::string& to) override {
    if (const int error = refusal(Call::kReplaceFile)) return error;
    return system_.replace_file(from, to);
  }
  void remove_file(const std::string& path) override {
    system_.remove_file(path);
  }
  bool crlf_line_ends() const override { return system_.crlf_line_ends(); }
  const char* path_separators() const override {
    return system_.path_separators();
  }

  bool standard_error_discarded() override {
    return system_.standard_error_discarded();
  }
  void survive_failed_writes() override { system_.survive_failed_writes(); }
  void pause_after_run() override {}

  void* take_pages(std::size_t bytes) override {
    ++pages_asked;
    if (pages_refused) throw std::bad_alloc();
    return system_.take_pages(bytes);
  }
  void give_back_pages(void* pages, std::size_t bytes) noexcept override {
    system_.give_back_pages(pages, bytes);
  }

  void bound_thread_reservations(std::size_t stack_bytes, int arenas) override {
    system_.bound_thread_reservations(stack_bytes, arenas);
  }
  std::thread start_thread(std::function<void()> body) override {
    ++threads_asked;
    if (threads_started.fetch_add(1) >= threads_given) {
      --threads_started;
      throw std::system_error(EAGAIN, std::generic_category());
    }
    return system_.start_thread(std::move(body));
  }

 private:
  int refusal(Call call) const {
    const auto found = refused.find(call);
    return found != refused.end() ? found->second : 0;
  }

  Platform& system_;
  const PlatformStandIn stand_in_;
};

#endif  // NATJOIN_TESTS_FAULTY_PLATFORM_H_
