#ifndef NATJOIN_TASKS_LIMIT_H_
#define NATJOIN_TASKS_LIMIT_H_

// A limit that one thread lowers while another works up to it: how the text
// of a query document goes to the output ahead of the reading that checks
// it, and stops where the reading finds that the echo differs.

#include <atomic>
#include <cstdint>

// Any thread may lower it and read it at once.
class Limit {
 public:
  explicit Limit(std::uint64_t at) : at_(at) {}

  // Lowers the limit to `at`, unless it is lower already.
  void lower_to(std::uint64_t at) {
    std::uint64_t now = at_.load(std::memory_order_relaxed);
    while (at < now && !at_.compare_exchange_weak(now, at,
                                                  std::memory_order_release,
                                                  std::memory_order_relaxed)) {
    }
  }

  std::uint64_t at() const { return at_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> at_;
};

#endif  // NATJOIN_TASKS_LIMIT_H_
