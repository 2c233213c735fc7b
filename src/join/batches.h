#ifndef NATJOIN_JOIN_BATCHES_H_
#define NATJOIN_JOIN_BATCHES_H_

// Memory requested ahead of use. A join spends its time waiting for random
// reads of its key table; requesting the reads of several rows before any is
// used lets their waits overlap.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "join/keys.h"
#include "policy/policy.h"
#include "table.h"

// Requests the memory at `address`. The empty statement after the request
// is one the compiler must keep: a function that only requests memory
// counts for it as one without effect, and a call of it that is not
// inlined first, such as the probes' requests for their slots, was
// dropped with all that it requested.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
  asm volatile("");
#else
  static_cast<void>(address);
#endif
}

// Requests the text that rows read in order reach a dozen rows later: while
// the cache misses of a join keep the memory busy, the processor's own
// prefetching of such a stream falls behind.
inline void prefetch_text_after(RowView row) {
  // Integer arithmetic: the address may lie past the end of the text.
  const auto line = reinterpret_cast<std::uintptr_t>(row.line().data());
  prefetch(reinterpret_cast<const void*>(line + 256));
}

// Rows are keyed and looked up RunPolicy::kBatch at a time, so that the
// cache misses of a batch overlap; a loop over a list requests the entry
// it will need RunPolicy::kAhead steps ahead.
constexpr std::size_t kBatch = RunPolicy::kBatch;
constexpr std::size_t kAhead = RunPolicy::kAhead;

// Goes through rows 0 to `count` - 1 in batches, in two stages that overlap:
// `request(i, key, scratch)` sets the key of row i, starts loading what its
// search will read and returns true, or returns false for a row without a
// key; a batch later, `use(i, key)` searches for the key of each row that
// has one, in row order. `scratch` is a string that lasts as long as the
// key.
template <typename Request, typename Use>
void in_batches(std::size_t count, Request request, Use use) {
  struct Batch {
    std::size_t base = 0;
    std::size_t count = 0;
    Key keys[kBatch];
    bool present[kBatch] = {};
    std::string scratch[kBatch];
  };
  Batch ring[2];
  const std::size_t batches = (count + kBatch - 1) / kBatch;
  for (std::size_t t = 0; t <= batches; ++t) {
    if (t < batches) {
      Batch& batch = ring[t % 2];
      batch.base = t * kBatch;
      batch.count = std::min(kBatch, count - batch.base);
      for (std::size_t j = 0; j < batch.count; ++j) {
        batch.present[j] =
            request(batch.base + j, batch.keys[j], batch.scratch[j]);
      }
    }
    if (t >= 1) {
      const Batch& batch = ring[(t - 1) % 2];
      for (std::size_t j = 0; j < batch.count; ++j) {
        if (batch.present[j]) use(batch.base + j, batch.keys[j]);
      }
    }
  }
}

#endif  // NATJOIN_JOIN_BATCHES_H_
