// The columns of a join step, worked out once from the two headers.
#include "join/plan.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "table.h"

std::size_t AttributeIndex::Hash::operator()(const Attribute& a) const {
  const std::hash<std::string> hash;
  return hash(a.name) * 31 + hash(a.type);
}

AttributeIndex::AttributeIndex(const Header& header) {
  // Positions go in ascending order and add() keeps the first, so a repeated attribute maps to its
  // leftmost column.
  for (std::size_t i = 0; i < header.size(); ++i) add(header[i], i);
}

std::size_t AttributeIndex::find(const Attribute& a) const {
  const auto it = first_.find(a);
  return it == first_.end() ? kNoColumn : it->second;
}

bool AttributeIndex::add(const Attribute& a, std::size_t position) {
  return first_.emplace(a, position).second;
}

JoinPlan plan_join(const Header& left, const Header& right) {
  return plan_join_indexed(AttributeIndex(left), right);
}

JoinPlan plan_join_indexed(const AttributeIndex& left_index,
                           const Header& right) {
  const AttributeIndex right_index(right);
  AttributeIndex shared(Header{});
  JoinPlan plan;
  for (const Attribute& a : right) {
    const std::size_t in_right = right_index.find(a);
    const std::size_t in_left = left_index.find(a);
    if (in_left == kNoColumn) {
      plan.appended.push_back(in_right);
    } else if (shared.add(a, in_left)) {
      plan.left_keys.push_back(in_left);
      plan.right_keys.push_back(in_right);
    }
  }
  return plan;
}
