#ifndef NATJOIN_JOIN_PLAN_H_
#define NATJOIN_JOIN_PLAN_H_

// Which columns a join step reads: the attributes that both sides share,
// and those of the right side that it appends.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "table.h"

// A position in a header that names no column.
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// Maps each attribute of a header to the index of its first occurrence.
class AttributeIndex {
 public:
  explicit AttributeIndex(const Header& header);

  // Returns the first position of `a`, or kNoColumn.
  std::size_t find(const Attribute& a) const;

  // Records `a` at `position` unless it is already present; returns whether
  // it was recorded.
  bool add(const Attribute& a, std::size_t position);

 private:
  struct Hash {
    std::size_t operator()(const Attribute& a) const;
  };
  std::unordered_map<Attribute, std::size_t, Hash> first_;
};

// Where the join reads: the positions of each shared attribute on both sides,
// and the right positions whose values are appended to a matching left row.
// A shared attribute counts once, at its first position on either side; an
// attribute that the left side lacks is appended once per occurrence in the
// right header, each time with the value at its first position.
struct JoinPlan {
  std::vector<std::size_t> left_keys;
  std::vector<std::size_t> right_keys;
  std::vector<std::size_t> appended;
};

// The plan of the join of rows with the head that `left` indexes and rows
// with the head `right`.
JoinPlan plan_join_indexed(const AttributeIndex& left, const Header& right);
JoinPlan plan_join(const Header& left, const Header& right);

#endif  // NATJOIN_JOIN_PLAN_H_
