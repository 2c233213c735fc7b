#ifndef NATJOIN_QUERY_COUNT_H_
#define NATJOIN_QUERY_COUNT_H_

// A count of rows that does not wrap: exact below 2^128, and past that
// only known to be more than the largest value it holds. A product of a
// few large relations already passes 2^64.

#include <cstddef>
#include <cstdint>
#include <string>

class Count {
 public:
  __extension__ typedef unsigned __int128 Value;

  Count() = default;
  explicit Count(std::uint64_t n) : value_(n) {}

  // Whether the count passed the largest value it holds.
  bool overflowed() const { return overflowed_; }
  bool is_zero() const { return value_ == 0 && !overflowed_; }
  Value value() const { return value_; }

  Count& operator+=(const Count& other) {
    overflowed_ = overflowed_ || other.overflowed_ ||
                  __builtin_add_overflow(value_, other.value_, &value_);
    if (overflowed_) value_ = ~Value{0};
    return *this;
  }

  friend Count operator+(Count a, const Count& b) { return a += b; }

  friend Count operator*(const Count& a, const Count& b) {
    Count product;
    if (a.is_zero() || b.is_zero()) return product;
    product.overflowed_ =
        a.overflowed_ || b.overflowed_ ||
        __builtin_mul_overflow(a.value_, b.value_, &product.value_);
    if (product.overflowed_) product.value_ = ~Value{0};
    return product;
  }

  friend bool operator==(const Count& a, const Count& b) {
    return a.value_ == b.value_ && a.overflowed_ == b.overflowed_;
  }

  // The count in decimal digits; past the largest value, that value.
  std::string digits() const {
    if (value_ == 0) return "0";
    std::string text;
    for (Value v = value_; v != 0; v /= 10) {
      text.insert(text.begin(), static_cast<char>('0' + v % 10));
    }
    return text;
  }

 private:
  friend class PositiveCount;

  Count(Value value, bool overflowed)
      : value_(value), overflowed_(overflowed) {}

  Value value_ = 0;
  bool overflowed_ = false;
};

// A count of at least 1 in half the room of a Count, for long lists of
// them: one that overflowed is held as 0, which no such count is.
class PositiveCount {
 public:
  PositiveCount() = default;
  // `count` must not be 0.
  explicit PositiveCount(const Count& count)
      : value_(count.overflowed() ? 0 : count.value()) {}

  Count count() const {
    return value_ == 0 ? Count(~Count::Value{0}, true) : Count(value_, false);
  }

 private:
  Count::Value value_ = 1;
};

#endif  // NATJOIN_QUERY_COUNT_H_
