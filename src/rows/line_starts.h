#ifndef NATJOIN_ROWS_LINE_STARTS_H_
#define NATJOIN_ROWS_LINE_STARTS_H_

// Where each row of a Rows list starts in its text, in a file of its own
// since only the list itself reads it.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "rows/uninitialised.h"

// The start of each row's text: 4 bytes a row while the text stays below
// 4 GiB, as nearly every relation's does, and 8 bytes a row once it passes.
// Ten million rows a side took 80 MB less at their peak with 4.
class LineStarts {
 public:
  std::size_t size() const {
    return forgotten_ + (wide_ ? wides_.size() : narrows_.size());
  }
  bool empty() const { return size() == 0; }
  std::size_t capacity() const {
    return wide_ ? wides_.capacity() : narrows_.capacity();
  }

  std::uint64_t operator[](std::size_t i) const {
    return wide_ ? wides_[i] : narrows_[i];
  }

  // Where start `i` is kept, for a request from memory.
  const void* entry(std::size_t i) const {
    return wide_ ? static_cast<const void*>(wides_.data() + i)
                 : static_cast<const void*>(narrows_.data() + i);
  }

  void reserve(std::size_t rows) {
    if (wide_) {
      wides_.reserve(rows);
    } else {
      narrows_.reserve(rows);
    }
  }

  void push_back(std::uint64_t start) {
    if (!wide_ && start > kMostNarrow) widen();
    if (wide_) {
      wides_.push_back(start);
    } else {
      narrows_.push_back(static_cast<std::uint32_t>(start));
    }
  }

  // Makes room for `rows` starts, none of them past `end`, which set()
  // then writes; a room that no vector holds is memory that runs out.
  void resize(std::uint64_t rows, std::uint64_t end) {
    if (!wide_ && end > kMostNarrow) widen();
    if (wide_) {
      resize_room(wides_, rows);
    } else {
      resize_room(narrows_, rows);
    }
  }

  // Writes start `i` in the room made by resize(), which `start` is not
  // past. Several threads may write different starts at once.
  void set(std::size_t i, std::uint64_t start) {
    if (wide_) {
      wides_[i] = start;
    } else {
      narrows_[i] = static_cast<std::uint32_t>(start);
    }
  }

  // Gives back the starts, keeping only how many there were; nothing is
  // read or added after.
  void forget() {
    forgotten_ = size();
    std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>>().swap(
        narrows_);
    std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>>().swap(
        wides_);
  }

  friend bool operator==(const LineStarts& a, const LineStarts& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kMostNarrow = UINT32_MAX;

  template <typename Vector>
  static void resize_room(Vector& items, std::uint64_t size) {
    if (size > items.max_size()) throw std::bad_alloc();
    items.resize(static_cast<std::size_t>(size));
  }

  // Keeps the starts in 8 bytes from now on.
  void widen() {
    wides_.reserve(narrows_.capacity());
    wides_.assign(narrows_.begin(), narrows_.end());
    std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>>().swap(
        narrows_);
    wide_ = true;
  }

  bool wide_ = false;
  std::size_t forgotten_ = 0;  // the starts given back by forget()
  std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> narrows_;
  std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>> wides_;
};

#endif  // NATJOIN_ROWS_LINE_STARTS_H_
