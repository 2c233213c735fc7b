#ifndef NATJOIN_QUERY_KEY_GROUPS_H_
#define NATJOIN_QUERY_KEY_GROUPS_H_

// Items grouped by key, on threads: how many items each key has and what
// they weigh together. The count of step sizes groups one side of a step
// (the right relation's rows, or the rows so far) and looks the keys of the
// other side up in the groups, never pairing a row with a row.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "join/batches.h"
#include "join/key_table.h"
#include "join/keys.h"
#include "policy/policy.h"
#include "query/count.h"
#include "tasks/tasks.h"

// A group number that names none.
constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;

// Room for making one key: a key of values gathered from several rows is
// laid out in `line` and `ends` as a row, and a key encoded from several
// values lies in `key`.
struct KeyScratch {
  std::string line;
  std::vector<std::uint32_t> ends;
  std::string key;
};

// Items that each have a key, or lack one of its values: the rows of a
// relation read at some positions, or the rows so far. Two items have
// equal keys exactly when their values are equal byte for byte, and items
// of different kinds that read as many values key them alike. Any number
// of threads may make keys at once.
class KeyedItems {
 public:
  virtual ~KeyedItems() = default;

  virtual std::size_t size() const = 0;

  // Whether keys are made of no values, so that every item has the one
  // empty key.
  virtual bool keyless() const = 0;

  // Sets `key` to the key of item `i` and returns true, or returns false
  // when the item lacks one of its values. The text of a key that is not
  // packed lies in `scratch.key` or in the rows read, which outlive it.
  virtual bool key_of(std::size_t i, Key& key, KeyScratch& scratch) const = 0;
};

// The items of a KeyedItems grouped by key, each group numbered from 0. Made
// once, then read by any number of threads at once; the rows that the items
// read must outlive it.
class KeyGroups {
 public:
  // Groups `items` on the threads that `policy` gives, adding up
  // `weights`, one for each item or none for a weight of 1 each. Throws
  // std::length_error for 2^32 items or more.
  KeyGroups(const KeyedItems& items, const std::vector<PositiveCount>& weights,
            RunPolicy policy);

  // How many groups there are.
  std::size_t size() const { return groups_; }

  // The weight of the group numbered `group`, which holds `items` items.
  Count weight(std::uint32_t group, std::uint32_t items) const {
    return weights_.empty() ? Count(items) : weights_[group].count();
  }

  // Calls `found(i, group, items)` for each item `i` of `items` from
  // `begin` to `end` - 1, in order, with the number of the group of its key
  // and how many items it holds, or kNoGroup and 0 when it lacks a key
  // value or no item grouped has its key. `items` must make keys of as
  // many values as the items grouped.
  template <typename Found>
  void probe(const KeyedItems& items, std::size_t begin, std::size_t end,
             Found found) const;

 private:
  struct Part {
    KeyTable table;
    // The text of the keys made in a scratch that the table holds, in
    // blocks that never move, so that its views of them stay valid as
    // more come. A string a key took an allocation for each few keys, on
    // threads that share one malloc arena: --check of a step whose 1M keys
    // a side differ in letter case took 0.20 s against 0.14 s.
    std::vector<std::unique_ptr<char[]>> owned;
    std::size_t owned_used = 0;  // bytes used of the last block
    std::size_t owned_size = 0;  // and its size
    // The weight of each of its groups, while they are being added up.
    std::vector<PositiveCount> weights;
    std::uint32_t groups = 0;
    std::uint32_t first = 0;  // the number of its first group
  };

  // Goes through items `begin` to `end` - 1 a batch at a time: the keys of
  // a batch are made and what their search reads is requested, then the
  // batch before is handed to `use(i, key, scratch)`, a null key for an
  // item that lacks a value, in order.
  template <typename Use>
  void in_batches(const KeyedItems& items, std::size_t begin, std::size_t end,
                  Use use) const;

  void build_alone(const KeyedItems& items,
                   const std::vector<PositiveCount>& weights);
  void build_in_parts(const KeyedItems& items,
                      const std::vector<PositiveCount>& weights,
                      RunPolicy policy);
  void enter(Part& part, const Key& key, const KeyScratch& scratch,
             const PositiveCount* weight);
  // A copy of `text` that lasts as long as `part`.
  static std::string_view keep(Part& part, std::string_view text);
  void number_groups(bool weighted, RunPolicy policy);

  // The part of hash `h`, told apart by its `part_bits_` highest bits; the
  // table of a part spreads keys by the low bits.
  std::size_t part_number(std::uint64_t h) const {
    return static_cast<std::size_t>((h >> 1) >> (63 - part_bits_));
  }

  const KeyTable::Slot& find(const Key& key, const Part*& part) const {
    part = &parts_[part_number(key.hash)];
    return part->table[part->table.find(key)];
  }

  bool keyless_ = false;
  unsigned part_bits_ = 0;
  std::vector<Part> parts_;
  std::size_t groups_ = 0;
  std::vector<PositiveCount> weights_;
  // The items of the one group of keyless items.
  std::uint32_t keyless_items_ = 0;
};

template <typename Use>
void KeyGroups::in_batches(const KeyedItems& items, std::size_t begin,
                           std::size_t end, Use use) const {
  struct Batch {
    std::size_t base = 0;
    std::size_t count = 0;
    Key keys[kBatch];
    bool present[kBatch] = {};
    KeyScratch scratch[kBatch];
  };
  Batch ring[2];
  const std::size_t batches = (end - begin + kBatch - 1) / kBatch;
  for (std::size_t t = 0; t <= batches; ++t) {
    if (t < batches) {
      Batch& batch = ring[t % 2];
      batch.base = begin + t * kBatch;
      batch.count = std::min(kBatch, end - batch.base);
      for (std::size_t j = 0; j < batch.count; ++j) {
        batch.present[j] =
            items.key_of(batch.base + j, batch.keys[j], batch.scratch[j]);
        if (batch.present[j] && !parts_.empty()) {
          const std::uint64_t h = batch.keys[j].hash;
          parts_[part_number(h)].table.prefetch_slot(h);
        }
      }
    }
    if (t >= 1) {
      Batch& batch = ring[(t - 1) % 2];
      for (std::size_t j = 0; j < batch.count; ++j) {
        use(batch.base + j, batch.present[j] ? &batch.keys[j] : nullptr,
            batch.scratch[j]);
      }
    }
  }
}

template <typename Found>
void KeyGroups::probe(const KeyedItems& items, std::size_t begin,
                      std::size_t end, Found found) const {
  if (keyless_) {
    const std::uint32_t group = groups_ == 0 ? kNoGroup : 0;
    for (std::size_t i = begin; i < end; ++i) found(i, group, keyless_items_);
    return;
  }
  in_batches(items, begin, end,
             [&](std::size_t i, const Key* key, const KeyScratch&) {
               const Part* part = nullptr;
               const KeyTable::Slot* slot =
                   key == nullptr ? nullptr : &find(*key, part);
               if (slot == nullptr || slot->count == 0) {
                 found(i, kNoGroup, std::uint32_t{0});
               } else {
                 found(i, part->first + slot->value, slot->count);
               }
             });
}

#endif  // NATJOIN_QUERY_KEY_GROUPS_H_
