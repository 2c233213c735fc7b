#ifndef NATJOIN_SCAN_SEEN_H_
#define NATJOIN_SCAN_SEEN_H_

// What the readers reported of a query file, kept as they read it: the one
// recorder that natjoin --check, --explain and --sql ask where a name, a
// head, a row lies. A run keeps none.

#include <cstddef>
#include <vector>

#include "scan/reporter.h"
#include "utils.h"

struct NameSeen {
  std::size_t start;
  std::size_t ender;
};

struct QueryLineSeen {
  std::size_t begin = kNoOffset;
  std::size_t end = kNoOffset;
  std::vector<NameSeen> names;
  // The name that nothing ended, or kNoOffset.
  std::size_t dropped_start = kNoOffset;
  std::size_t dropped_end = kNoOffset;
};

struct AttributeSeen {
  std::size_t name_begin;
  std::size_t ender;  // kNoOffset when the input ended the name
};

using RowSeen = Reporter::RowPlace;

// The places of a block's rows as the readers told them, in lists.
class RowsSeen {
 public:
  void add(std::vector<RowSeen> list);

  std::size_t size() const { return size_; }
  // Quickest when asked in order.
  const RowSeen& operator[](std::size_t i) const;

 private:
  std::vector<std::vector<RowSeen>> lists_;
  std::vector<std::size_t> starts_;  // the index of each list's first row
  std::size_t size_ = 0;
  mutable std::size_t last_ = 0;  // the list asked for last
};

struct BlockSeen {
  std::size_t begin = kNoOffset;
  std::vector<AttributeSeen> attributes;
  // The ")" of the head, or kNoOffset when the reading did not reach it.
  std::size_t close = kNoOffset;
  RowsSeen rows;
};

class Seen : public Reporter {
 public:
  void query_line(std::size_t begin, std::size_t end) override;
  void query_name(std::size_t start, std::size_t ender) override;
  void query_name_dropped(std::size_t start, std::size_t end) override;
  void block(std::size_t begin) override;
  void attribute(std::size_t name_begin, std::size_t ender) override;
  void head_closed(std::size_t at) override;
  void rows(std::vector<RowPlace> rows) override;

  QueryLineSeen query;
  std::vector<BlockSeen> blocks;
};

#endif  // NATJOIN_SCAN_SEEN_H_
