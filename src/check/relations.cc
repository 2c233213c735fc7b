// Findings on relations: a name borne twice, and join steps whose sides
// have an attribute of one name and two types, or share no attribute.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "algebra.h"
#include "check/findings.h"
#include "diagnostics.h"
#include "table.h"

namespace {

// The position of the first relation called `name`, or tables.size().
std::size_t first_of(const Algebra& algebra, const std::string& name) {
  std::size_t i = 0;
  while (i < algebra.tables.size() && algebra.tables[i].head.name != name) {
    ++i;
  }
  return i;
}

bool shares(const Header& left, const Header& right) {
  for (const Attribute& a : right) {
    for (const Attribute& b : left) {
      if (a == b) return true;
    }
  }
  return false;
}

// The attribute of `left` with the name of `a` and another type, if `left`
// has none equal to `a`.
const Attribute* namesake(const Header& left, const Attribute& a) {
  const Attribute* other = nullptr;
  for (const Attribute& b : left) {
    if (b == a) return nullptr;
    if (b.name == a.name && other == nullptr) other = &b;
  }
  return other;
}

void check_step(const Header& left, const Table& right, std::size_t at,
                std::vector<Finding>& findings) {
  for (const Attribute& a : right.head.header) {
    if (const Attribute* other = namesake(left, a)) {
      findings.push_back(
          Finding{at, finding_type_differs(a.name + " " + a.type,
                                           other->name + " " + other->type)});
    }
  }
  if (!left.empty() && !right.head.header.empty() &&
      !shares(left, right.head.header)) {
    findings.push_back(Finding{
        at, finding_no_shared_attribute(right.head.name, right.rows.size())});
  }
}

}  // namespace

void check_relations(const Algebra& algebra,
                     const std::vector<BlockLayout>& blocks,
                     std::vector<Finding>& findings) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < algebra.tables.size() && i < blocks.size(); ++i) {
    if (!seen.insert(algebra.tables[i].head.name).second) {
      findings.push_back(
          Finding{blocks[i].head_begin,
                  finding_relation_twice(algebra.tables[i].head.name)});
    }
  }
  if (algebra.names.empty()) return;
  std::size_t first = first_of(algebra, algebra.names[0]);
  Header so_far = first < algebra.tables.size()
                      ? algebra.tables[first].head.header
                      : Header{};
  for (std::size_t n = 1; n < algebra.names.size(); ++n) {
    const std::size_t i = first_of(algebra, algebra.names[n]);
    if (i >= algebra.tables.size() || i >= blocks.size()) continue;
    check_step(so_far, algebra.tables[i], blocks[i].head_begin, findings);
    so_far = HeaderMerge(so_far, algebra.tables[i].head.header);
  }
}
