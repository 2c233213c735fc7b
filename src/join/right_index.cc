// The right-index engine, which wins unless the left rows are few and the
// right rows many times more: the right rows are keyed into a table once,
// and each left row probes it, in a pipeline that requests what the probes
// of the next batches will read while the current batch is searched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "join/batches.h"
#include "join/engines.h"
#include "join/join.h"
#include "join/key_table.h"
#include "join/keys.h"
#include "join/plan.h"
#include "join/records.h"
#include "table.h"

namespace {

// The rows of one key, as the records of their appended values.
struct Matches {
  const std::uint32_t* begin;
  const std::uint32_t* end;
};

// The right rows grouped by key, each row as the record of the values it
// appends to a match. The key table maps each key to a range of `order_`,
// which holds the records of each key together and in file order, so that
// a probe finds all its matches in one place. A key of a single row holds
// that row's record in its slot, so that probing a unique packed key reads
// one slot of 16 bytes.
class RowIndex {
 public:
  // Indexes `rows` by their values at `positions`, and writes the record of
  // each row that has a key into `values`.
  RowIndex(const Rows& rows, const std::vector<std::size_t>& positions,
           AppendedValues& values)
      : table_(checked_rows(rows.size()), kNoNumber),
        keys_(rows, positions),
        values_(values) {
    values_.reserve_for(rows);
    place_rows(enter_keys(rows));
  }

  // Returns the records of the rows whose key is `key`, in file order.
  Matches find(const Key& key) const {
    const KeyTable::Slot& slot = table_[table_.find(key)];
    if (slot.count == 0) return Matches{nullptr, nullptr};
    const std::uint32_t* first =
        slot.count == 1 ? &slot.value : order_.data() + slot.value;
    return Matches{first, first + slot.count};
  }

  // Starts loading the slot where a probe for hash `h` begins.
  void prefetch_slot(std::uint64_t h) const { table_.prefetch_slot(h); }

  // Starts loading what a probe reads after that slot, once it has arrived.
  void prefetch_matches(std::uint64_t h) const {
    const KeyTable::Slot& slot = table_.first_slot(h);
    if (slot.count > 1) prefetch(&order_[slot.value]);
    table_.prefetch_key(slot);
  }

 private:
  // The record of a row whose key has other rows too, and that key's slot.
  struct Shared {
    std::uint32_t slot;
    std::uint32_t record;
  };

  // Enters the key of every row that has one and counts the rows of each
  // key. A key's first row goes into its slot, whose value is then the
  // row's record; once a second row turns up, every row of the key is
  // listed for place_rows, in file order.
  std::vector<Shared> enter_keys(const Rows& rows) {
    std::vector<Shared> shared;
    shared.reserve(rows.size());  // touched only as far as it is used
    in_batches(
        rows.size(),
        [&](std::size_t i, Key& key, std::string&) {
          prefetch_text_after(rows[i]);
          if (!keys_.key_of(i, key)) return false;
          table_.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t i, const Key& key) {
          enter_key(key, values_.add(rows[i]), shared);
        });
    return shared;
  }

  void enter_key(const Key& key, std::uint32_t record,
                 std::vector<Shared>& shared) {
    const std::size_t i = table_.find(key);
    KeyTable::Slot& slot = table_[i];
    const auto slot_number = static_cast<std::uint32_t>(i);
    if (slot.count == 0) {
      table_.store(i, key);
      slot.value = record;
    } else if (slot.count == 1) {
      shared.push_back(Shared{slot_number, slot.value});
      slot.value = kNoNumber;
    }
    if (slot.count > 0) shared.push_back(Shared{slot_number, record});
    ++slot.count;
  }

  // Gives each key of several rows its range of order_ when its last row is
  // met, going from the last listed row to the first, and fills the range
  // from its end, so that it holds the key's rows in file order.
  void place_rows(const std::vector<Shared>& shared) {
    order_.resize(shared.size());
    std::uint32_t next_range = 0;
    for (std::size_t i = shared.size(); i-- > 0;) {
      if (i >= kAhead) prefetch(&table_[shared[i - kAhead].slot]);
      KeyTable::Slot& slot = table_[shared[i].slot];
      if (slot.value == kNoNumber) {
        next_range += slot.count;
        slot.value = next_range;
      }
      order_[--slot.value] = shared[i].record;
    }
  }

  KeyTable table_;
  EnteredKeys keys_;
  std::vector<std::uint32_t> order_;
  AppendedValues& values_;
};

// Left rows are probed a batch at a time in four stages that work on
// consecutive batches at once: the slots of one batch are requested, what
// the slots of the batch before point to, the records of the matches of the
// batch before that, and the matches of the batch before that are handed
// on. Each stage then mostly finds in the cache what the stage before
// requested, and the cache misses overlap.
class RightIndexEngine : public JoinEngine {
 public:
  RightIndexEngine(const Rows& left_rows, const Rows& right_rows,
                   const JoinPlan& plan)
      : JoinEngine(plan.appended),
        left_rows_(left_rows),
        plan_(plan),
        index_(right_rows, plan_.right_keys, values_) {}

  void find_matches(std::size_t begin, std::size_t end,
                    MatchSink& sink) const override {
    constexpr std::size_t kStages = 4;
    std::vector<Batch> ring(kStages);
    const std::size_t batches = (end - begin + kBatch - 1) / kBatch;
    for (std::size_t t = 0; t < batches + kStages - 1; ++t) {
      if (t < batches) {
        request_slots(ring[t % kStages], begin + t * kBatch, end);
      }
      if (t >= 1 && t - 1 < batches) request_matches(ring[(t - 1) % kStages]);
      if (t >= 2 && t - 2 < batches) find_records(ring[(t - 2) % kStages]);
      if (t >= 3 && t - 3 < batches) {
        const Batch& batch = ring[(t - 3) % kStages];
        sink.add(batch.found.data(), batch.found.size());
      }
    }
  }

 private:
  struct Probe {
    std::string buffer;
    Key key;
    bool present = false;
  };

  struct Batch {
    std::size_t base = 0;
    std::size_t count = 0;
    Probe probes[kBatch];
    std::vector<Match> found;
  };

  void request_slots(Batch& batch, std::size_t base, std::size_t end) const {
    batch.base = base;
    batch.count = std::min(kBatch, end - base);
    for (std::size_t j = 0; j < batch.count; ++j) {
      Probe& probe = batch.probes[j];
      const RowView row = left_rows_[base + j];
      prefetch_text_after(row);
      probe.present = probe_key(row, plan_.left_keys, probe.key, probe.buffer);
      if (probe.present) index_.prefetch_slot(probe.key.hash);
    }
  }

  void request_matches(const Batch& batch) const {
    for (std::size_t j = 0; j < batch.count; ++j) {
      if (batch.probes[j].present) {
        index_.prefetch_matches(batch.probes[j].key.hash);
      }
    }
  }

  void find_records(Batch& batch) const {
    batch.found.clear();
    for (std::size_t j = 0; j < batch.count; ++j) {
      const Probe& probe = batch.probes[j];
      if (!probe.present) continue;
      const Matches found = index_.find(probe.key);
      for (const std::uint32_t* r = found.begin; r != found.end; ++r) {
        values_.prefetch_record(*r);
        batch.found.push_back(Match{batch.base + j, *r});
      }
    }
  }

  const Rows& left_rows_;
  const JoinPlan plan_;
  const RowIndex index_;
};

}  // namespace

std::unique_ptr<JoinEngine> build_right_index(const Rows& left_rows,
                                              const Rows& right_rows,
                                              const JoinPlan& plan) {
  return std::make_unique<RightIndexEngine>(left_rows, right_rows, plan);
}
