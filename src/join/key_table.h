#ifndef NATJOIN_JOIN_KEY_TABLE_H_
#define NATJOIN_JOIN_KEY_TABLE_H_

// An open-addressing table of keys. A slot holds a packed key (short, or a
// number) itself, and any other key as 31 bits of its hash and its number
// in a list of keys kept aside, so that most comparisons take one load. A
// slot is free while its count is zero; what the count and the value stand
// for is up to the table's user. A table is filled by one thread; once
// filled, any number of threads may look keys up in it at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "join/batches.h"
#include "join/keys.h"

class KeyTable {
 public:
  struct Slot {
    std::uint64_t key;
    std::uint32_t count;
    std::uint32_t value;
  };

  KeyTable() = default;

  // An empty table of one and a half times `keys` slots, at least 16,
  // each with `value`: however many keys there are, at most two thirds of
  // the slots are used, and a search for a key that is not there reads
  // about five slots, which lie in one or two cache lines. A power of two
  // would leave up to three quarters of them unused; twice as many slots
  // as keys took a fifth more memory at 10 million keys without a faster
  // join.
  KeyTable(std::size_t keys, std::uint32_t value) {
    slots_.assign(std::max<std::size_t>(16, keys + keys / 2),
                  Slot{0, 0, value});
  }

  std::size_t size() const { return slots_.size(); }

  // The most keys that the table may take while every search still ends:
  // seven eighths of its slots.
  std::size_t most_keys() const { return slots_.size() - slots_.size() / 8; }
  Slot& operator[](std::size_t i) { return slots_[i]; }
  const Slot& operator[](std::size_t i) const { return slots_[i]; }

  // Returns the slot that holds `key`, or the free slot where it belongs.
  NATJOIN_HOT std::size_t find(const Key& key) const {
    std::size_t i = start(key.hash);
    while (slots_[i].count != 0 && !holds(slots_[i], key)) {
      i = i + 1 == slots_.size() ? 0 : i + 1;
    }
    return i;
  }

  // Puts `key` into the free slot `i`. The text of a key that is not packed
  // must last as long as the table.
  void store(std::size_t i, const Key& key) {
    if (key.packed) {
      slots_[i].key = key.code;
      return;
    }
    long_keys_.push_back(key.text);
    slots_[i].key = long_tag(key.hash) | (long_keys_.size() - 1);
  }

  // The slot where a search for hash `h` begins.
  const Slot& first_slot(std::uint64_t h) const { return slots_[start(h)]; }

  // Starts loading the slot where a search for hash `h` begins.
  void prefetch_slot(std::uint64_t h) const { prefetch(&first_slot(h)); }

  // Calls `use(slot)` for each slot that holds a key.
  template <typename Use>
  void for_each_used(Use use) const {
    for (const Slot& slot : slots_) {
      if (slot.count != 0) use(slot);
    }
  }

  // Starts loading the text of the key in `slot` when the slot does not
  // hold the key itself.
  void prefetch_key(const Slot& slot) const {
    if (slot.count > 0 && is_long(slot.key)) {
      prefetch(long_keys_[slot.key & 0xFFFFFFFF].data());
    }
  }

 private:
  static constexpr std::uint64_t kLong = std::uint64_t{1} << 63;

  static bool is_long(std::uint64_t key) { return (key & kLong) != 0; }

  static std::uint64_t long_tag(std::uint64_t h) {
    return kLong | (h & 0x7FFFFFFF00000000u);
  }

  NATJOIN_HOT bool holds(const Slot& slot, const Key& key) const {
    if (key.packed) return slot.key == key.code;
    if ((slot.key & ~std::uint64_t{0xFFFFFFFF}) != long_tag(key.hash)) {
      return false;
    }
    return long_keys_[slot.key & 0xFFFFFFFF] == key.text;
  }

  // The low 32 bits of the hash scaled to the slots, which spreads them
  // evenly whatever the number of slots; the parts of the right index
  // are told apart by the high bits.
  NATJOIN_HOT std::size_t start(std::uint64_t h) const {
    const std::uint64_t slots = slots_.size();
    if (slots > 0xFFFFFFFFu) return static_cast<std::size_t>(h % slots);
    return static_cast<std::size_t>(((h & 0xFFFFFFFFu) * slots) >> 32);
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> long_keys_;
};

#endif  // NATJOIN_JOIN_KEY_TABLE_H_
