// The keys that are not prepared inline: long values, and keys of several
// values.
#include "join/keys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"

namespace {

// Numbers of 8 to 16 digits, such as long ids, are held as their value.
constexpr std::size_t kNumberKey = 16;
constexpr std::uint64_t kNumber = std::uint64_t{1} << 62;

// Keys of several values that are all numbers of up to 16 digits, such as
// (id, line), are held as one number too, marked apart from the others.
constexpr std::uint64_t kNumbers = std::uint64_t{1} << 61;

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

}  // namespace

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
