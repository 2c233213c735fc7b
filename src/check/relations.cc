// Findings on relations and join steps: a name borne twice, an attribute of
// one name and two types, a product (a note), a step whose shared
// attributes match no pair of rows, and empty values joined on.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algebra.h"
#include "check/seen.h"
#include "diagnostics.h"
#include "join/plan.h"
#include "table.h"
#include "utils.h"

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
        at, finding_no_shared_attribute(right.head.name, right.rows.size()),
        Finding::Kind::kNote});
  }
}

// Changes to a value under which values a student meant to be equal often
// differ: letter case, leading zeros, apostrophes around it.
std::string without_leading_zeros(std::string_view value) {
  std::size_t zeros = 0;
  while (zeros + 1 < value.size() && value[zeros] == '0') ++zeros;
  return std::string(value.substr(zeros));
}

std::string without_apostrophes(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

using Change = std::string (*)(std::string_view);

// The key of `row` at `positions`, each value changed by `change`; false
// when the row lacks one of them, which then never matches.
bool changed_key(RowView row, const std::vector<std::size_t>& positions,
                 Change change, std::string& key) {
  key.clear();
  for (const std::size_t p : positions) {
    if (p >= row.size()) return false;
    key += change(row[p]);
    key += '\0';
  }
  return true;
}

// A pair of values, one of each side, that differ but are equal once
// changed.
struct Near {
  std::string left;
  std::string right;
};

// The first pair of rows of `step` that would match with each key value
// changed by `change`, shown by the first pair of values that differ; false
// when there is none.
bool would_match(const Algebra::Step& step, Change change, Near& near) {
  std::unordered_map<std::string, std::size_t> left_keys;
  std::string key;
  for (std::size_t r = 0; r < step.left_rows.size(); ++r) {
    if (changed_key(step.left_rows[r], step.plan.left_keys, change, key)) {
      left_keys.emplace(key, r);
    }
  }
  for (const RowView row : step.right.rows) {
    if (!changed_key(row, step.plan.right_keys, change, key)) continue;
    const auto found = left_keys.find(key);
    if (found == left_keys.end()) continue;
    const RowView left = step.left_rows[found->second];
    for (std::size_t k = 0; k < step.plan.right_keys.size(); ++k) {
      const std::string_view a = left[step.plan.left_keys[k]];
      const std::string_view b = row[step.plan.right_keys[k]];
      if (a != b) {
        near = Near{std::string(a), std::string(b)};
        return true;
      }
    }
  }
  return false;
}

// What would have made the rows of `step` match, if anything, and a pair
// of values that shows it.
MatchHint match_hint(const Algebra::Step& step, Near& near) {
  if (would_match(step, lower_case, near)) return MatchHint::kCase;
  if (would_match(step, without_leading_zeros, near)) return MatchHint::kZeros;
  if (would_match(step, without_apostrophes, near)) {
    return MatchHint::kApostrophes;
  }
  return MatchHint::kNone;
}

// A step with shared attributes and rows on both sides whose join has no
// row: the first such one empties the result.
void check_matches(const Algebra& algebra, const std::vector<BlockSeen>& blocks,
                   Parallelism parallelism, std::vector<Finding>& findings) {
  algebra.trace(
      [&](const Algebra::Step& step) {
        const std::size_t i = first_of(algebra, algebra.names[step.index]);
        if (step.rows > 0 || step.plan.right_keys.empty() ||
            step.left_rows.empty() || step.right.rows.empty() ||
            i >= blocks.size()) {
          return;
        }
        std::vector<std::string> shared;
        for (const std::size_t p : step.plan.right_keys) {
          const Attribute& a = step.right.head.header[p];
          shared.push_back(a.name + " " + a.type);
        }
        Near near;
        const MatchHint hint = match_hint(step, near);
        findings.push_back(Finding{
            blocks[i].begin, finding_no_match(step.right.head.name, shared,
                                              hint, near.left, near.right)});
      },
      parallelism);
}

// The positions of the attributes that some join step matches on, for
// each relation of the query (by its position in `tables`): a step's
// shared attribute on its right side, and on its left side in the first
// relation before it that has it.
std::map<std::size_t, std::set<std::size_t>> joined_positions(
    const Algebra& algebra) {
  std::vector<const Table*> used;
  for (const std::string& name : algebra.names) {
    const std::size_t t = first_of(algebra, name);
    if (t < algebra.tables.size()) used.push_back(&algebra.tables[t]);
  }
  const auto position_of = [&](const Table* table) {
    return static_cast<std::size_t>(table - algebra.tables.data());
  };
  std::map<std::size_t, std::set<std::size_t>> positions;
  for (std::size_t n = 1; n < used.size(); ++n) {
    const Header& right = used[n]->head.header;
    const AttributeIndex right_index(right);
    for (const Attribute& a : right) {
      for (std::size_t m = 0; m < n; ++m) {
        const std::size_t q = AttributeIndex(used[m]->head.header).find(a);
        if (q == kNoPosition) continue;
        positions[position_of(used[m])].insert(q);
        positions[position_of(used[n])].insert(right_index.find(a));
        break;
      }
    }
  }
  return positions;
}

// Where the first row of `table` with an empty value at one of `positions`
// is, and that position; kNone for both when there is none.
struct EmptyValue {
  std::size_t row = kNone;
  std::size_t position = kNone;
};

EmptyValue first_empty_value(const Table& table,
                             const std::set<std::size_t>& positions) {
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const RowView row = table.rows[r];
    for (const std::size_t p : positions) {
      if (p < row.size() && row[p].empty()) return EmptyValue{r, p};
    }
  }
  return {};
}

// Empty values of the attributes that join steps match on: they match each
// other. Told once per relation, at its first such row.
void check_empty_values(const Algebra& algebra,
                        const std::vector<BlockSeen>& blocks,
                        std::vector<Finding>& findings) {
  for (const auto& [t, positions] : joined_positions(algebra)) {
    const Table& table = algebra.tables[t];
    const EmptyValue empty = first_empty_value(table, positions);
    if (empty.row == kNone || t >= blocks.size() ||
        empty.row >= blocks[t].rows.size()) {
      continue;
    }
    const Attribute& a = table.head.header[empty.position];
    findings.push_back(
        Finding{blocks[t].rows[empty.row].begin,
                finding_empty_key(a.name + " " + a.type, table.head.name)});
  }
}

}  // namespace

void check_relations(const Algebra& algebra,
                     const std::vector<BlockSeen>& blocks,
                     Parallelism parallelism, std::vector<Finding>& findings) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < algebra.tables.size() && i < blocks.size(); ++i) {
    if (!seen.insert(algebra.tables[i].head.name).second) {
      findings.push_back(
          Finding{blocks[i].begin,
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
    check_step(so_far, algebra.tables[i], blocks[i].begin, findings);
    so_far = HeaderMerge(so_far, algebra.tables[i].head.header);
  }
  check_empty_values(algebra, blocks, findings);
  check_matches(algebra, blocks, parallelism, findings);
}
