#ifndef NATJOIN_CHECK_SEEN_H_
#define NATJOIN_CHECK_SEEN_H_

// What the readers reported of a query file, kept for the parts of a check
// to judge, each part in a file of its own.

#include <cstddef>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "check/check.h"
#include "scan/reporter.h"
#include "table.h"

constexpr std::size_t kNone = Reporter::kNone;

struct NameSeen {
  std::size_t start;
  std::size_t ender;
};

struct QueryLineSeen {
  std::size_t begin = kNone;
  std::size_t end = kNone;
  std::vector<NameSeen> names;
  // The name that nothing ended, or kNone.
  std::size_t dropped_start = kNone;
  std::size_t dropped_end = kNone;
};

struct AttributeSeen {
  std::size_t name_begin;
  std::size_t ender;  // kNone when the input ended the name
};

using RowSeen = Reporter::RowPlace;

// The places of a block's rows as the readers told them, in batches.
class RowsSeen {
 public:
  void add(std::vector<RowSeen> batch);

  std::size_t size() const { return size_; }
  // Quickest when asked in order.
  const RowSeen& operator[](std::size_t i) const;

 private:
  std::vector<std::vector<RowSeen>> batches_;
  std::vector<std::size_t> starts_;  // the index of each batch's first row
  std::size_t size_ = 0;
  mutable std::size_t last_ = 0;  // the batch asked for last
};

struct BlockSeen {
  std::size_t begin = kNone;
  std::vector<AttributeSeen> attributes;
  std::size_t close = kNone;  // the ")" of the head, kNone if not reached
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

// A data row that looks like a head line, and the relation it names.
struct HeadAsRow {
  std::string name;
  std::size_t offset;
  std::string relation;  // the relation it is read as a row of
};

// The 1-based line of the byte at `offset` of `text`.
std::size_t line_of(std::string_view text, std::size_t offset);

// At most this many findings of one kind are told for one relation; then
// one finding counts the rest.
constexpr std::size_t kShownPerKind = 3;

// `algebra` is null when the file failed to read: its relations are then
// not all known.
void check_query_line(std::string_view text, const QueryLineSeen& query,
                      const Algebra* algebra,
                      const std::vector<HeadAsRow>& heads_as_rows,
                      std::vector<Finding>& findings);

// `header` is null for the head whose reading failed.
void check_head(std::string_view text, const BlockSeen& block,
                const Header* header, std::vector<Finding>& findings);

void check_rows(std::string_view text, const BlockSeen& block,
                const Table& table, std::vector<HeadAsRow>& heads_as_rows,
                std::vector<Finding>& findings);

void check_relations(const Algebra& algebra,
                     const std::vector<BlockSeen>& blocks,
                     Parallelism parallelism, std::vector<Finding>& findings);

#endif  // NATJOIN_CHECK_SEEN_H_
