#include "algebra.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "table.h"
#include "utils.h"

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct AttributeHash {
  std::size_t operator()(const Attribute& a) const {
    const std::hash<std::string> hash;
    return hash(a.name) * 31 + hash(a.type);
  }
};

// Maps each attribute of a header to the index of its first occurrence.
class AttributeIndex {
 public:
  explicit AttributeIndex(const Header& header) {
    for (std::size_t i = 0; i < header.size(); ++i) add(header[i], i);
  }

  // Returns the first position of `a`, or kNone.
  std::size_t find(const Attribute& a) const {
    const auto it = first_.find(a);
    return it == first_.end() ? kNone : it->second;
  }

  // Records `a` at `position` unless it is already present.
  bool add(const Attribute& a, std::size_t position) {
    return first_.emplace(a, position).second;
  }

 private:
  std::unordered_map<Attribute, std::size_t, AttributeHash> first_;
};

// Where the join reads: the positions of each shared attribute on both sides,
// and the right positions whose values are appended to a matching left row.
struct JoinPlan {
  std::vector<std::size_t> left_keys;
  std::vector<std::size_t> right_keys;
  std::vector<std::size_t> appended;
};

JoinPlan plan_join(const Header& left, const Header& right) {
  const AttributeIndex left_index(left);
  const AttributeIndex right_index(right);
  AttributeIndex shared(Header{});
  JoinPlan plan;
  for (const Attribute& a : right) {
    const std::size_t in_right = right_index.find(a);
    const std::size_t in_left = left_index.find(a);
    if (in_left == kNone) {
      plan.appended.push_back(in_right);
    } else if (shared.add(a, in_left)) {
      plan.left_keys.push_back(in_left);
      plan.right_keys.push_back(in_right);
    }
  }
  return plan;
}

bool has_values(RowView row, const std::vector<std::size_t>& positions) {
  for (std::size_t p : positions) {
    if (p >= row.size()) return false;
  }
  return true;
}

// Encodes the values at `positions` into `buffer` so that two keys are equal
// exactly when all their values are.
std::string_view join_key(RowView row,
                          const std::vector<std::size_t>& positions,
                          std::string& buffer) {
  buffer.clear();
  for (std::size_t p : positions) {
    const std::string_view value = row[p];
    // Each value's size goes first, seven bits to a byte, the last byte
    // without the high bit: short values give short keys.
    std::size_t size = value.size();
    while (size >= 0x80) {
      buffer += static_cast<char>(0x80 | (size & 0x7F));
      size >>= 7;
    }
    buffer += static_cast<char>(size);
    buffer += value;
  }
  return buffer;
}

void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// The rows of one key, as the records of their appended values.
struct Matches {
  const std::uint32_t* begin;
  const std::uint32_t* end;
};

std::uint32_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Spreads every bit of `x` over all bits of the result.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93u;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93u;
  return x ^ (x >> 32);
}

// Keys of up to this many bytes are held in an index slot itself.
constexpr std::size_t kShortKey = 7;

// A short key and its size as one number with the high bit clear; two
// short keys are equal exactly when their numbers are.
std::uint64_t short_key(std::string_view key) {
  const char* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n >= 4) {
    // The bytes in memory order: the first four, then the rest of the last
    // four, taken from their high end.
    const std::uint64_t rest = load32(p + n - 4);
    v = load32(p) | (rest >> (8 * (8 - n))) << 32;
    return v | static_cast<std::uint64_t>(n) << 56;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]))
         << (8 * i);
  }
  return v | static_cast<std::uint64_t>(n) << 56;
}

// Numbers of 8 to 16 digits, such as long ids, are held as their value.
constexpr std::size_t kNumberKey = 16;
constexpr std::uint64_t kNumber = std::uint64_t{1} << 62;

// A key longer than a short key, of up to 16 digits, as its value and its
// size, marked apart from the short keys; two such keys are equal exactly
// when their numbers are.
bool number_key(std::string_view key, std::uint64_t& code) {
  if (key.size() > kNumberKey) return false;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  code = kNumber | static_cast<std::uint64_t>(key.size() - 1) << 54 | value;
  return true;
}

// A key as the index compares it: short keys and numbers as one number
// (`packed`), other keys by their bytes; and its hash.
struct Key {
  std::string_view text;
  std::uint64_t code = 0;
  std::uint64_t hash = 0;
  bool packed = false;
};

Key prepared_long(std::string_view text);

// Short keys, the common case, are prepared inline.
inline Key prepared(std::string_view text) {
  if (text.size() > kShortKey) return prepared_long(text);
  Key key;
  key.text = text;
  key.code = short_key(text);
  key.packed = true;
  key.hash = mix(key.code);
  return key;
}

Key prepared_long(std::string_view text) {
  Key key;
  key.text = text;
  key.packed = number_key(text, key.code);
  if (key.packed) {
    key.hash = mix(key.code);
    return key;
  }
  std::uint64_t h = text.size() * 0x9E3779B97F4A7C15u;
  const char* p = text.data();
  const std::size_t last = text.size() - 8;
  for (std::size_t i = 0; i < last; i += 8) h = mix(h ^ load64(p + i));
  key.hash = mix(h ^ load64(p + last));
  return key;
}

// Keys of several values that are all numbers of up to 16 digits, such as
// (id, line), are held as one number too, marked apart from the others.
constexpr std::uint64_t kNumbers = std::uint64_t{1} << 61;

// Each value's digits and then its size go into one number, so that the
// last value can be taken off first: there is one number per tuple of
// values, given how many values there are.
bool numbers_key(RowView row, const std::vector<std::size_t>& positions,
                 std::uint64_t& code) {
  constexpr std::uint64_t kSizes = kNumberKey + 1;
  constexpr std::uint64_t kRoom = kNumbers / kSizes;
  std::uint64_t packed = 0;
  for (std::size_t p : positions) {
    const std::string_view value = row[p];
    if (value.size() > kNumberKey) return false;
    std::uint64_t digits = 0;
    std::uint64_t power = 1;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      power *= 10;
    }
    if (packed > (kRoom - 1 - digits) / power) return false;
    packed = (packed * power + digits) * kSizes + value.size();
  }
  code = kNumbers | packed;
  return true;
}

// The key of `row` at `positions`, which the row must hold. A key of
// several values that is not a tuple of numbers is encoded into the string
// that `buffer()` gives.
template <typename Buffer>
inline Key row_key(RowView row, const std::vector<std::size_t>& positions,
                   Buffer buffer) {
  if (positions.empty()) return prepared(std::string_view());
  if (positions.size() == 1) return prepared(row[positions[0]]);
  Key key;
  if (numbers_key(row, positions, key.code)) {
    key.packed = true;
    key.hash = mix(key.code);
    return key;
  }
  return prepared(join_key(row, positions, buffer()));
}

// The values that the join appends from each right row, kept per row as one
// record: the number of values, where each ends, then their text. A match
// then reads one record in one place instead of the parts of a right row.
// Records are counted in 4-byte words, so that 32 bits reach 16 GiB.
class AppendedValues {
 public:
  explicit AppendedValues(const std::vector<std::size_t>& positions)
      : positions_(positions), side_by_side_(!positions.empty()) {
    for (std::size_t i = 1; i < positions.size(); ++i) {
      side_by_side_ = side_by_side_ && positions[i] == positions[i - 1] + 1;
    }
  }

  // Makes room for a record of each of `rows`, added one after another;
  // room that is never used is never touched and costs nothing.
  void reserve_for(const Rows& rows) {
    grow(rows.size() * (positions_.size() + 2) + rows.text().size() / 4);
  }

  // Adds the record of `row` after the others and returns where it starts.
  std::uint32_t add(RowView row) {
    const std::size_t at = used_;
    if (at >= kNoRecord) throw std::length_error("too many joined values");
    write(row, claim(words_for(row)));
    return static_cast<std::uint32_t>(at);
  }

  // Makes room for records of `words` words in all, which put() places.
  void make_room(std::size_t words) {
    if (words >= kNoRecord) throw std::length_error("too many joined values");
    grow(words);
    used_ = words;
  }

  // Writes the record of `row` at `record`, in the room made for it.
  void put(RowView row, std::uint32_t record) {
    write(row, words_.get() + record);
  }

  // The words that the record of `row` takes.
  std::size_t words_for(RowView row) const {
    return 1 + positions_.size() + (text_bytes(row) + 3) / 4;
  }

  RowView operator[](std::uint32_t record) const {
    const std::uint32_t* ends = words_.get() + record + 1;
    const std::uint32_t count = words_[record];
    return RowView(reinterpret_cast<const char*>(ends + count), ends, count);
  }

  // Where the record after `record` starts.
  std::uint32_t next(std::uint32_t record) const {
    const std::uint32_t count = words_[record];
    const std::uint32_t bytes = count == 0 ? 0 : words_[record + count];
    return record + 1 + count + (bytes + 3) / 4;
  }

  // Requests the cache lines that a short record spans.
  void prefetch_record(std::uint32_t record) const {
    // Integer arithmetic: the second line may lie past the last record.
    const auto start = reinterpret_cast<std::uintptr_t>(words_.get() + record);
    prefetch(reinterpret_cast<const void*>(start));
    prefetch(reinterpret_cast<const void*>(start + 48));
  }

  static constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

 private:
  // Whether the values of `row` lie in its text as a record holds them:
  // one piece, commas included.
  bool in_one_piece(RowView row) const {
    return side_by_side_ && positions_.back() < row.size();
  }

  // Where the values of such a row start in its text.
  std::uint32_t piece_start(RowView row) const {
    const std::size_t first = positions_.front();
    return first == 0 ? 0 : row.ends()[first - 1] + 1;
  }

  std::uint64_t text_bytes(RowView row) const {
    if (in_one_piece(row)) {
      return row.ends()[positions_.back()] - piece_start(row);
    }
    std::uint64_t bytes = positions_.empty() ? 0 : positions_.size() - 1;
    for (std::size_t p : positions_) bytes += value_at(row, p).size();
    if (bytes > UINT32_MAX) throw std::length_error("a data row over 4 GiB");
    return bytes;
  }

  // Writes the record of `row` from `word` on, a missing value as empty.
  void write(RowView row, std::uint32_t* word) const {
    const std::size_t count = positions_.size();
    *word++ = static_cast<std::uint32_t>(count);
    if (in_one_piece(row)) {
      const std::uint32_t* ends = row.ends() + positions_.front();
      const std::uint32_t start = piece_start(row);
      for (std::size_t i = 0; i < count; ++i) word[i] = ends[i] - start;
      std::memcpy(word + count, row.line().data() + start,
                  ends[count - 1] - start);
      return;
    }
    char* text = reinterpret_cast<char*>(word + count);
    char* out = text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) *out++ = ',';
      const std::string_view value = value_at(row, positions_[i]);
      if (!value.empty()) std::memcpy(out, value.data(), value.size());
      out += value.size();
      *word++ = static_cast<std::uint32_t>(out - text);
    }
  }

  static std::string_view value_at(RowView row, std::size_t p) {
    return p < row.size() ? row[p] : std::string_view();
  }

  // Returns `n` words at the end of the records, which the caller fills.
  std::uint32_t* claim(std::size_t n) {
    if (n > capacity_ - used_) grow(std::max(used_ + n, 2 * capacity_));
    std::uint32_t* words = words_.get() + used_;
    used_ += n;
    return words;
  }

  // The words are left uninitialised, unlike a vector's: every word is
  // written before it is read, and zeroing the room up front would touch
  // memory that may never be used.
  void grow(std::size_t capacity) {
    std::unique_ptr<std::uint32_t[]> bigger(new std::uint32_t[capacity]);
    if (used_ > 0) {
      std::memcpy(bigger.get(), words_.get(), used_ * sizeof(std::uint32_t));
    }
    words_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::vector<std::size_t> positions_;
  // Whether those values stand side by side in a row, in order.
  bool side_by_side_;
  std::unique_ptr<std::uint32_t[]> words_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// An open-addressing table of keys. A slot holds a packed key (short, or a
// number) itself, and any other key as 31 bits of its hash and its number
// in a list of keys kept aside, so that most comparisons take one load. A
// slot is free while its count is zero; what the count and the value stand
// for is up to the table's user.
class KeyTable {
 public:
  struct Slot {
    std::uint64_t key;
    std::uint32_t count;
    std::uint32_t value;
  };

  // An empty table of at least twice `keys` slots, each with `value`.
  KeyTable(std::size_t keys, std::uint32_t value) {
    std::size_t capacity = 16;
    while (capacity < 2 * keys) capacity *= 2;
    slots_.assign(capacity, Slot{0, 0, value});
    mask_ = capacity - 1;
  }

  Slot& operator[](std::size_t i) { return slots_[i]; }
  const Slot& operator[](std::size_t i) const { return slots_[i]; }

  // Returns the slot that holds `key`, or the free slot where it belongs.
  std::size_t find(const Key& key) const {
    std::size_t i = start(key.hash);
    while (slots_[i].count != 0 && !holds(slots_[i], key)) {
      i = (i + 1) & mask_;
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

  bool holds(const Slot& slot, const Key& key) const {
    if (key.packed) return slot.key == key.code;
    if ((slot.key & ~std::uint64_t{0xFFFFFFFF}) != long_tag(key.hash)) {
      return false;
    }
    return long_keys_[slot.key & 0xFFFFFFFF] == key.text;
  }

  std::size_t start(std::uint64_t h) const {
    return static_cast<std::size_t>(h) & mask_;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> long_keys_;
};

// The keys of the rows that go into a key table. A key encoded from several
// values is kept here, one per row, as long as the table points into it.
class EnteredKeys {
 public:
  EnteredKeys(const Rows& rows, const std::vector<std::size_t>& positions)
      : rows_(rows), positions_(positions) {}

  // Sets `key` to the key of row `i`; false when the row lacks a key value.
  bool key_of(std::size_t i, Key& key) {
    const RowView row = rows_[i];
    if (!has_values(row, positions_)) return false;
    key = row_key(row, positions_, [&]() -> std::string& {
      if (owned_.empty()) owned_.resize(rows_.size());
      return owned_[i];
    });
    return true;
  }

 private:
  const Rows& rows_;
  const std::vector<std::size_t>& positions_;
  std::vector<std::string> owned_;
};

// Requests the text that rows read in order reach a dozen rows later: while
// the cache misses of a join keep the memory busy, the processor's own
// prefetching of such a stream falls behind.
void prefetch_text_after(RowView row) {
  // Integer arithmetic: the address may lie past the end of the text.
  const auto line = reinterpret_cast<std::uintptr_t>(row.line().data());
  prefetch(reinterpret_cast<const void*>(line + 256));
}

// Sets `key` to the key of `row`, encoded into `scratch` if need be, and
// returns true; false when the row lacks a key value.
inline bool probe_key(RowView row, const std::vector<std::size_t>& positions,
                      Key& key, std::string& scratch) {
  if (!has_values(row, positions)) return false;
  key =
      row_key(row, positions, [&scratch]() -> std::string& { return scratch; });
  return true;
}

// Rows are keyed and looked up this many at a time, so that the cache
// misses of a batch overlap.
constexpr std::size_t kBatch = 8;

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

// Returns `rows` when it is below `limit`, so that a row number fits in 32
// bits, and throws otherwise, before any room is made for that many rows.
std::size_t checked_rows(std::size_t rows, std::uint32_t limit) {
  if (rows >= limit) throw std::length_error("too many rows");
  return rows;
}

// The right rows grouped by key, each row as the record of the values it
// appends to a match. The key table maps each key to a range of `order_`,
// which holds the records of each key together and in file order, so that
// a probe finds all its matches in one place. A key of a single row holds
// that row's record in its slot, so that probing a unique packed key reads
// one slot of 16 bytes.
class RowIndex {
 public:
  RowIndex(const Rows& rows, const std::vector<std::size_t>& positions,
           const std::vector<std::size_t>& appended)
      : table_(checked_rows(rows.size(), kNoRow), kNoRow),
        keys_(rows, positions),
        values_(appended) {
    values_.reserve_for(rows);
    place_rows(enter_keys(rows));
  }

  // The records that find() refers to.
  const AppendedValues& values() const { return values_; }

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
  static constexpr std::uint32_t kNoRow = AppendedValues::kNoRecord;
  static constexpr std::size_t kAhead = 16;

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
      slot.value = kNoRow;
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
      if (slot.value == kNoRow) {
        next_range += slot.count;
        slot.value = next_range;
      }
      order_[--slot.value] = shared[i].record;
    }
  }

  KeyTable table_;
  EnteredKeys keys_;
  std::vector<std::uint32_t> order_;
  AppendedValues values_;
};

// Calls `pair(left_row, right_values)` for each match, in left-row-major
// order, right rows in file order, with an index of the right rows. Left
// rows are probed a batch at a time in four stages that work on consecutive
// batches at once: the slots of one batch are requested, what the slots of
// the batch before point to, the records of the matches of the batch before
// that, and the pairs of the batch before that are handed on. Each stage
// then mostly finds in the cache what the stage before requested, and the
// cache misses overlap.
template <typename Pair>
void probe_right_index(const Rows& left_rows, const Rows& right_rows,
                       const JoinPlan& plan, Pair pair) {
  const RowIndex index(right_rows, plan.right_keys, plan.appended);
  const AppendedValues& right_values = index.values();
  const std::vector<std::size_t>& left_keys = plan.left_keys;
  constexpr std::size_t kStages = 4;
  struct Probe {
    std::string buffer;
    Key key;
    bool present = false;
  };
  struct Found {
    std::size_t left;
    std::uint32_t right;
  };
  struct Batch {
    std::size_t base = 0;
    std::size_t count = 0;
    Probe probes[kBatch];
    std::vector<Found> found;
  };
  std::vector<Batch> ring(kStages);

  const auto request_slots = [&](Batch& batch, std::size_t base) {
    batch.base = base;
    batch.count = std::min(kBatch, left_rows.size() - base);
    for (std::size_t j = 0; j < batch.count; ++j) {
      Probe& probe = batch.probes[j];
      const RowView row = left_rows[base + j];
      prefetch_text_after(row);
      probe.present = probe_key(row, left_keys, probe.key, probe.buffer);
      if (probe.present) index.prefetch_slot(probe.key.hash);
    }
  };
  const auto request_matches = [&](const Batch& batch) {
    for (std::size_t j = 0; j < batch.count; ++j) {
      if (batch.probes[j].present) {
        index.prefetch_matches(batch.probes[j].key.hash);
      }
    }
  };
  const auto find_records = [&](Batch& batch) {
    batch.found.clear();
    for (std::size_t j = 0; j < batch.count; ++j) {
      const Probe& probe = batch.probes[j];
      if (!probe.present) continue;
      const Matches matches = index.find(probe.key);
      for (const std::uint32_t* r = matches.begin; r != matches.end; ++r) {
        right_values.prefetch_record(*r);
        batch.found.push_back(Found{batch.base + j, *r});
      }
    }
  };
  const auto hand_on = [&](const Batch& batch) {
    for (const Found& f : batch.found) {
      pair(left_rows[f.left], right_values[f.right]);
    }
  };

  const std::size_t batches = (left_rows.size() + kBatch - 1) / kBatch;
  for (std::size_t t = 0; t < batches + kStages - 1; ++t) {
    if (t < batches) request_slots(ring[t % kStages], t * kBatch);
    if (t >= 1 && t - 1 < batches) request_matches(ring[(t - 1) % kStages]);
    if (t >= 2 && t - 2 < batches) find_records(ring[(t - 2) % kStages]);
    if (t >= 3 && t - 3 < batches) hand_on(ring[(t - 3) % kStages]);
  }
}

// The join seen from the left: the distinct keys of the left rows are
// numbered in the order they first occur, and the records of the right
// rows that match are laid out key by key in that order, the rows of each
// key in file order. The matches of the left rows are then read in one
// pass that, when the left keys are unique, reads everything in order. The
// table holds only the left keys, and a right row that matches nothing
// costs one search and no record: this pays when the left rows are few and
// the right rows many.
class LeftKeyGroups {
 public:
  LeftKeyGroups(const Rows& left_rows, const Rows& right_rows,
                const JoinPlan& plan)
      : table_(checked_rows(left_rows.size(), kNoGroup), 0),
        left_keys_(left_rows, plan.left_keys),
        left_group_(left_rows.size(), kNoGroup),
        values_(plan.appended) {
    checked_rows(right_rows.size(), kNoGroup);
    number_left_keys(left_rows.size());
    place_records(right_rows, size_groups(right_rows, plan.right_keys));
  }

  // Calls `pair(left_row, right_values)` for each match, in left-row-major
  // order, right rows in file order.
  template <typename Pair>
  void for_each_match(const Rows& left_rows, Pair pair) const {
    for (std::size_t i = 0; i < left_rows.size(); ++i) {
      const std::uint32_t group = left_group_[i];
      if (group == kNoGroup) continue;
      const std::uint32_t end = ends_[group];
      std::uint32_t record = group == 0 ? 0 : ends_[group - 1];
      if (record == end) continue;
      const RowView left_row = left_rows[i];
      for (; record != end; record = values_.next(record)) {
        pair(left_row, values_[record]);
      }
    }
  }

 private:
  static constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;

  // Gives each left row the number of its key, numbering new keys as they
  // come; the table's value is that number.
  void number_left_keys(std::size_t rows) {
    std::uint32_t groups = 0;
    in_batches(
        rows,
        [&](std::size_t i, Key& key, std::string&) {
          if (!left_keys_.key_of(i, key)) return false;
          table_.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t i, const Key& key) {
          const std::size_t s = table_.find(key);
          KeyTable::Slot& slot = table_[s];
          if (slot.count == 0) {
            table_.store(s, key);
            slot.count = 1;
            slot.value = groups++;
          }
          left_group_[i] = slot.value;
        });
    ends_.assign(groups, 0);
  }

  // Returns the group of each right row, kNoGroup for one that matches no
  // left row, and sets ends_ to the words of each group's records. A slot
  // counts them while it is at hand, from 1 on, as its count must stay
  // above 0.
  std::vector<std::uint32_t> size_groups(
      const Rows& rows, const std::vector<std::size_t>& positions) {
    std::vector<std::uint32_t> group(rows.size(), kNoGroup);
    std::uint64_t words = 0;
    in_batches(
        rows.size(),
        [&](std::size_t i, Key& key, std::string& scratch) {
          const RowView row = rows[i];
          prefetch_text_after(row);
          if (!probe_key(row, positions, key, scratch)) return false;
          table_.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t i, const Key& key) {
          KeyTable::Slot& slot = table_[table_.find(key)];
          if (slot.count == 0) return;
          group[i] = slot.value;
          const std::size_t size = values_.words_for(rows[i]);
          words += size;
          // Checked here, so that no slot's count can wrap around to 0.
          if (words >= AppendedValues::kNoRecord) {
            throw std::length_error("too many joined values");
          }
          slot.count += static_cast<std::uint32_t>(size);
        });
    values_.make_room(words);
    table_.for_each_used([this](const KeyTable::Slot& slot) {
      ends_[slot.value] = slot.count - 1;
    });
    return group;
  }

  // Writes the record of each right row of a group into the group's room,
  // in file order. ends_ holds each group's size on the way in and where
  // it ends on the way out. The room of a group is looked up some rows
  // ahead of its row, and the record written some rows later, so that the
  // cache misses of both overlap.
  void place_records(const Rows& rows,
                     const std::vector<std::uint32_t>& group) {
    std::uint32_t start = 0;
    for (std::uint32_t& end : ends_) {
      const std::uint32_t size = end;
      end = start;
      start += size;
    }
    constexpr std::size_t kAhead = 16;
    std::uint32_t at[kAhead];
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n + kAhead; ++i) {
      if (i + kAhead < n && group[i + kAhead] != kNoGroup) {
        prefetch(&ends_[group[i + kAhead]]);
      }
      // The row whose room was taken kAhead rows ago is written before
      // its entry of `at` is reused for row i.
      if (i >= kAhead && group[i - kAhead] != kNoGroup) {
        values_.put(rows[i - kAhead], at[(i - kAhead) % kAhead]);
      }
      if (i < n && group[i] != kNoGroup) {
        std::uint32_t& next = ends_[group[i]];
        at[i % kAhead] = next;
        values_.prefetch_record(next);
        next += static_cast<std::uint32_t>(values_.words_for(rows[i]));
      }
    }
  }

  KeyTable table_;
  EnteredKeys left_keys_;
  std::vector<std::uint32_t> left_group_;
  // Where the records of each group end; the group before ends where it
  // starts, the first starts at 0.
  std::vector<std::uint32_t> ends_;
  AppendedValues values_;
};

// Up to this many left rows, whose key table then stays in the cache, and
// at least this many times as many right rows, the join is evaluated from
// the left; otherwise the right rows are indexed. Measured: 1,000 left rows
// against 4M right rows take half the time from the left, 128k a fifth
// less; 1M against 4M, and 128k against 200k, take longer.
constexpr std::size_t kFewLeftRows = std::size_t{1} << 17;
constexpr std::size_t kManyMoreRightRows = 4;

// Calls `pair(left_row, right_values)` for each match, in left-row-major
// order, right rows in file order.
template <typename Pair>
void for_each_match(const Rows& left_rows, const Rows& right_rows,
                    const JoinPlan& plan, Pair pair) {
  if (left_rows.size() <= kFewLeftRows &&
      right_rows.size() >= kManyMoreRightRows * left_rows.size()) {
    const LeftKeyGroups groups(left_rows, right_rows, plan);
    groups.for_each_match(left_rows, pair);
    return;
  }
  probe_right_index(left_rows, right_rows, plan, pair);
}

// Writes the rows of the join of `left_rows` and `right_rows` as the rows
// writer would write their DataMerge, one row at a time.
void write_joined_rows(std::ostream& out, const Rows& left_rows,
                       const Rows& right_rows, const Header& left,
                       const Header& right) {
  const JoinPlan plan = plan_join(left, right);
  RowWriter writer(out);
  for_each_match(left_rows, right_rows, plan,
                 [&writer](RowView left_row, RowView right_values) {
                   writer.add_row(left_row, right_values);
                 });
}

// The first relation of each name, so that a long query line needs no walk
// through every relation per name.
class TableIndex {
 public:
  explicit TableIndex(const std::vector<Table>& tables) {
    for (const Table& t : tables) first_.emplace(t.head.name, &t);
  }

  // Returns the first relation called `name`, or an empty default Table.
  const Table& find(const std::string& name) const {
    static const Table kNoTable;
    const auto it = first_.find(name);
    return it == first_.end() ? kNoTable : *it->second;
  }

 private:
  std::unordered_map<std::string, const Table*> first_;
};

// The running result of a left fold of joins. It starts as the first
// relation itself, read where it is, and holds rows of its own from the
// first join on.
class JoinSoFar {
 public:
  explicit JoinSoFar(const Table& first) : first_(&first) {}

  const Rows& rows() const { return first_ ? first_->rows : own_.rows; }
  const Header& header() const {
    return first_ ? first_->head.header : own_.head.header;
  }

  // Joins `other` to the result; the rows are merged before the header, so
  // that DataMerge sees the header that describes them.
  void join(const Table& other) {
    Rows rows =
        DataMerge(this->rows(), other.rows, header(), other.head.header);
    Header merged = HeaderMerge(header(), other.head.header);
    own_.rows = std::move(rows);
    own_.head.header = std::move(merged);
    first_ = nullptr;
  }

  // Returns the result under the name "result". Rows of its own are moved
  // out, so this is the last use.
  Table take_result() {
    Table t;
    if (first_ != nullptr) {
      t.head.header = first_->head.header;
      t.rows = first_->rows;
    } else {
      t = std::move(own_);
    }
    t.head.name = "result";
    return t;
  }

 private:
  const Table* first_;
  Table own_;
};

// Joins the relations of the first `count` names, at least one, from left
// to right.
JoinSoFar join_names(const TableIndex& index,
                     const std::vector<std::string>& names, std::size_t count) {
  JoinSoFar so_far(index.find(names[0]));
  for (std::size_t i = 1; i < count; ++i) so_far.join(index.find(names[i]));
  return so_far;
}

// Reserves room for as many joined rows as there are left rows, a guess that
// saves copying the result as it grows. Untouched room costs no memory.
void reserve_for_one_match_each(Rows& result, const Rows& left_rows,
                                const Rows& right_rows, const JoinPlan& plan) {
  const std::size_t rows = left_rows.size();
  const std::size_t right_bytes =
      right_rows.empty() ? 0 : right_rows.text().size() / right_rows.size();
  result.reserve(rows, left_rows.value_count() + rows * plan.appended.size(),
                 left_rows.text().size() + rows * right_bytes);
}

}  // namespace

Header HeaderMerge(const Header& left, const Header& right) {
  Header merged = left;
  AttributeIndex present(left);
  for (const Attribute& a : right) {
    if (present.add(a, merged.size())) merged.push_back(a);
  }
  return merged;
}

Rows DataMerge(const Rows& left_rows, const Rows& right_rows,
               const Header& left, const Header& right) {
  const JoinPlan plan = plan_join(left, right);
  Rows result;
  reserve_for_one_match_each(result, left_rows, right_rows, plan);
  for_each_match(left_rows, right_rows, plan,
                 [&result](RowView left_row, RowView right_values) {
                   result.add_row(left_row, right_values);
                 });
  return result;
}

Table Algebra::table(std::string name) const {
  return TableIndex(tables).find(name);
}

Table Algebra::execute() const {
  if (names.empty()) {
    Table result;
    result.head.name = "result";
    return result;
  }
  return join_names(TableIndex(tables), names, names.size()).take_result();
}

void Algebra::write_result(std::ostream& out) const {
  if (names.size() < 2) {
    out << execute();
    return;
  }
  const TableIndex index(tables);
  const JoinSoFar so_far = join_names(index, names, names.size() - 1);
  const Table& last = index.find(names.back());
  out << TableHead{"result", HeaderMerge(so_far.header(), last.head.header)}
      << '\n';
  write_joined_rows(out, so_far.rows(), last.rows, so_far.header(),
                    last.head.header);
}

std::istream& operator>>(std::istream& in, Algebra& algebra) {
  std::string line;
  std::getline(in, line);
  line = trim(line);
  if (line.compare(0, 4, "join") != 0) throw QueryLineError(line);
  // The byte after "join" is skipped whatever it is; every byte that is no
  // letter or digit ends a name, and a name that nothing ends is dropped.
  std::string name;
  for (std::size_t i = 5; i < line.size(); ++i) {
    const int c = static_cast<unsigned char>(line[i]);
    if (is_letter(c) || is_digit(c)) {
      name += line[i];
    } else {
      algebra.names.push_back(name);
      name.clear();
    }
  }
  while (!in.fail()) {
    // Stopping at the end of input lets a file end in blank lines.
    dropsp(in);
    if (in.fail()) break;
    Table table;
    in >> table;
    algebra.tables.push_back(std::move(table));
  }
  return in;
}

std::ostream& operator<<(std::ostream& out, const Algebra& algebra) {
  out << "join(";
  for (std::size_t i = 0; i < algebra.names.size(); ++i) {
    if (i > 0) out << ',';
    out << algebra.names[i];
  }
  out << ")\n\n" << std::flush;
  for (const Table& table : algebra.tables) out << table << '\n' << std::flush;
  return out;
}
