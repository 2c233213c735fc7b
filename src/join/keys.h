#ifndef NATJOIN_JOIN_KEYS_H_
#define NATJOIN_JOIN_KEYS_H_

// The key of a row: the values of its shared attributes, encoded so that two
// keys are equal exactly when all their values are. Most keys are packed
// into one number, which a key table compares in one step: short values,
// numbers of up to 16 digits and tuples of such numbers each get a range of
// numbers of their own. Other keys are compared by their bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"
#include "tasks/once.h"

// A key as the index compares it: short keys and numbers as one number
// (`packed`), other keys by their bytes; and its hash.
struct Key {
  std::string_view text;
  std::uint64_t code = 0;
  std::uint64_t hash = 0;
  bool packed = false;
};

// The helpers that every probe of a key calls are inlined wherever they are
// called: once the count of step sizes and the checker called them too,
// GCC's inliner left prepared() and KeyTable::find() out of the probe of
// the right index, and chain took 26 % more user time on one thread.
#define NATJOIN_HOT inline __attribute__((always_inline))

inline std::uint32_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Spreads every bit of `x` over all bits of the result.
NATJOIN_HOT std::uint64_t mix(std::uint64_t x) {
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
NATJOIN_HOT std::uint64_t short_key(std::string_view key) {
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

// A key longer than a short key: a number of up to 16 digits packed as its
// value, or any other text by its bytes.
Key prepared_long(std::string_view text);

// Short keys, the common case, are prepared inline.
NATJOIN_HOT Key prepared(std::string_view text) {
  if (text.size() > kShortKey) return prepared_long(text);
  Key key;
  key.text = text;
  key.code = short_key(text);
  key.packed = true;
  key.hash = mix(key.code);
  return key;
}

// Packs the values of `row` at `positions`, when all are numbers of up to
// 16 digits that fit together, into `code` and returns true.
bool numbers_key(RowView row, const std::vector<std::size_t>& positions,
                 std::uint64_t& code);

// Encodes the values at `positions` into `buffer`, each after its size.
std::string_view join_key(RowView row,
                          const std::vector<std::size_t>& positions,
                          std::string& buffer);

NATJOIN_HOT bool has_values(RowView row,
                            const std::vector<std::size_t>& positions) {
  for (std::size_t p : positions) {
    if (p >= row.size()) return false;
  }
  return true;
}

// The key of `row` at `positions`, which the row must hold. A key of
// several values that is not a tuple of numbers is encoded into the string
// that `buffer()` gives.
template <typename Buffer>
NATJOIN_HOT Key row_key(RowView row, const std::vector<std::size_t>& positions,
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

// Sets `key` to the key of `row`, encoded into `scratch` if need be, and
// returns true; false when the row lacks a key value.
NATJOIN_HOT bool probe_key(RowView row,
                           const std::vector<std::size_t>& positions, Key& key,
                           std::string& scratch) {
  if (!has_values(row, positions)) return false;
  key =
      row_key(row, positions, [&scratch]() -> std::string& { return scratch; });
  return true;
}

// The keys of the rows that go into a key table. A key encoded from several
// values is kept here, one per row, as long as the table points into it.
// Threads may key different rows at once; keying a row again gives the
// same key in the same place.
class EnteredKeys {
 public:
  EnteredKeys(const Rows& rows, const std::vector<std::size_t>& positions)
      : rows_(rows), positions_(positions) {}

  // Sets `key` to the key of row `i`; false when the row lacks a key value.
  bool key_of(std::size_t i, Key& key) {
    const RowView row = rows_[i];
    if (!has_values(row, positions_)) return false;
    key = row_key(row, positions_, [&]() -> std::string& {
      return owned_.get([this](std::vector<std::string>& owned) {
        owned.resize(rows_.size());
      })[i];
    });
    return true;
  }

  const std::vector<std::size_t>& positions() const { return positions_; }

 private:
  const Rows& rows_;
  const std::vector<std::size_t>& positions_;
  MadeOnce<std::vector<std::string>> owned_;
};

#endif  // NATJOIN_JOIN_KEYS_H_
