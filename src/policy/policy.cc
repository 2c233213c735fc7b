// The run policy's choices that take more than a line, and the policy that
// the environment sets.
#include "policy/policy.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

unsigned RunPolicy::part_bits(std::size_t wanted) {
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < wanted && bits < kMostPartBits) ++bits;
  return bits;
}

std::size_t RunPolicy::index_parts(std::size_t rows) const {
  // With threads, each thread's share of parts is small enough; on one
  // thread, parts of kRowsPerPart keys stay in the cache. The large paths
  // make a part of every row, as far as parts go.
  const std::size_t per_part = large_paths ? 1 : kRowsPerPart;
  const std::size_t wanted = threads > 1 && !large_paths
                                 ? parts()
                                 : std::max(parts(), rows / per_part);
  return std::size_t{1} << part_bits(wanted);
}

std::size_t RunPolicy::index_keys(std::size_t rows, std::size_t bits,
                                  std::size_t unmarked) const {
  if (unmarked == 0 || bits == 0) return rows;
  const double counted =
      -static_cast<double>(bits) *
      std::log(static_cast<double>(unmarked) / static_cast<double>(bits));
  const auto keys = static_cast<std::size_t>(counted);
  if (large_paths) return keys / 4;
  return std::min(rows, keys + keys * kKeyRoomSlack / 64 + 64);
}

namespace {

// The threads that `setting` asks for, or 0 for a setting that is no
// whole number from 1 to 1024, written plainly.
std::size_t threads_asked(const char* setting) {
  constexpr std::size_t kMostThreads = 1024;
  std::size_t threads = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || threads > kMostThreads) return 0;
    threads = threads * 10 + static_cast<std::size_t>(*c - '0');
  }
  return threads > kMostThreads ? 0 : threads;
}

}  // namespace

bool policy_from_environment(RunPolicy& policy) {
  const char* large = std::getenv("NATJOIN_LARGE_PATHS");
  policy.large_paths = large != nullptr && std::strcmp(large, "1") == 0;
  const char* setting = std::getenv("NATJOIN_THREADS");
  if (setting != nullptr && *setting != '\0') {
    const std::size_t threads = threads_asked(setting);
    if (threads == 0) return false;
    policy.threads = threads;
    policy.for_any_size = true;
    return true;
  }
  // Four threads at least, so that the large paths cut their work even
  // on a machine of one core.
  constexpr std::size_t kLargePathThreads = 4;
  const std::size_t hardware = std::thread::hardware_concurrency();
  policy.threads = std::max<std::size_t>(hardware, 1);
  if (policy.large_paths) {
    policy.threads = std::max(policy.threads, kLargePathThreads);
  }
  policy.for_any_size = false;
  return true;
}
