// Findings on relations and join steps: a name borne twice, an attribute of
// one name and two types or of two letter cases, a product (a note, which
// names attributes that look alike), a step whose shared attributes match
// no pair of rows, empty values joined on, and a last relation without
// rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algebra.h"
#include "check/parts.h"
#include "diagnostics.h"
#include "join/join.h"
#include "join/keys.h"
#include "join/plan.h"
#include "policy/policy.h"
#include "query/key_groups.h"
#include "query/plan.h"
#include "records/record.h"
#include "table.h"
#include "tasks/tasks.h"
#include "utils.h"

namespace {

std::string shown(const Attribute& a) { return a.name + " " + a.type; }

bool same_case_folded(const std::string& a, const std::string& b) {
  return lower_case(a) == lower_case(b);
}

// Whether the names `a` and `b`, in any letter case, look alike: one holds
// the other, or they start or end alike.
bool look_alike(const std::string& a, const std::string& b) {
  // A single letter is inside too many names to mean anything ("a" in
  // "name"); "id" in "studentid" is the shortest that does.
  constexpr std::size_t kShortestHeld = 2;
  // Two shared letters at an end are too common ("no" of "sno", "cno");
  // three start "student" and end "_num".
  constexpr std::size_t kSharedEnd = 3;
  const std::string x = lower_case(a);
  const std::string y = lower_case(b);
  const std::string& shorter = x.size() < y.size() ? x : y;
  const std::string& longer = x.size() < y.size() ? y : x;
  if (shorter.size() >= kShortestHeld &&
      longer.find(shorter) != std::string::npos) {
    return true;
  }
  if (shorter.size() < kSharedEnd) return false;
  return longer.compare(0, kSharedEnd, shorter, 0, kSharedEnd) == 0 ||
         longer.compare(longer.size() - kSharedEnd, kSharedEnd, shorter,
                        shorter.size() - kSharedEnd, kSharedEnd) == 0;
}

// The attributes of the rows so far, by their names in lower case: what
// each step's attributes are compared with, without a pass over all of
// them for each step (10^4 relations of an attribute each took 1.2 s so).
class HeadSoFar {
 public:
  explicit HeadSoFar(const QueryPlan& plan) : plan_(plan) {}

  // Takes in the head up to the step `step`.
  void up_to(const PlanStep& step) {
    const std::size_t width = std::min(step.width_before, plan_.header.size());
    for (; width_ < width; ++width_) {
      const Attribute& a = plan_.header[width_];
      by_name_[lower_case(a.name)].push_back(&a);
    }
  }

  // The attributes whose names equal `name` in any letter case.
  const std::vector<const Attribute*>& like(const std::string& name) const {
    static const std::vector<const Attribute*> kNoAttributes;
    const auto found = by_name_.find(lower_case(name));
    return found == by_name_.end() ? kNoAttributes : found->second;
  }

  // The head so far, in its order.
  const Attribute* begin() const { return plan_.header.data(); }
  const Attribute* end() const { return plan_.header.data() + width_; }
  std::size_t size() const { return width_; }

 private:
  const QueryPlan& plan_;
  std::size_t width_ = 0;
  std::unordered_map<std::string, std::vector<const Attribute*>> by_name_;
};

// The attributes of `step`'s relation whose names differ from one of the
// rows so far only in letter case, with a type equal to its in any case;
// each told at `at`. Returns how many there are.
std::size_t check_case(const PlanStep& step, const HeadSoFar& before,
                       std::size_t at, std::vector<Record>& findings) {
  std::size_t told = 0;
  for (const Attribute& here : step.right->head.header) {
    const std::vector<const Attribute*>& like = before.like(here.name);
    if (std::any_of(like.begin(), like.end(), [&](const Attribute* b) {
          return b->name == here.name && b->type == here.type;
        })) {
      continue;
    }
    for (const Attribute* b : like) {
      if (b->name != here.name && same_case_folded(b->type, here.type)) {
        findings.push_back(
            finding(at, "name_case_differs",
                    finding_name_case_differs(shown(here), shown(*b))));
        ++told;
        break;
      }
    }
  }
  return told;
}

// The note of the product `step`, with a pair of attributes of one type
// whose names look alike, if there is one.
Record product_note(const PlanStep& step, const HeadSoFar& before,
                    std::size_t at) {
  const std::string& relation = step.right->head.name;
  const std::size_t rows = step.right->rows.size();
  if (before.size() <= RunPolicy::kLookedThroughWidth) {
    for (const Attribute& here : step.right->head.header) {
      for (const Attribute& b : before) {
        if (same_case_folded(b.type, here.type) &&
            !same_case_folded(b.name, here.name) &&
            look_alike(b.name, here.name)) {
          return finding(
              at, "no_shared_attribute",
              finding_product_look_alike(relation, rows, shown(here), shown(b)),
              Record::Kind::kNote);
        }
      }
    }
  }
  return finding(at, "no_shared_attribute",
                 finding_no_shared_attribute(relation, rows),
                 Record::Kind::kNote);
}

// The near-misses of `step`, whose relation's block is `block`, names that
// differ only in letter case, and the note of a product, unless `folded`:
// then the product follows from what was told before. A product that
// names in another case explain is not told again.
void check_step(const PlanStep& step, const HeadSoFar& before,
                const BlockSeen& block, bool folded,
                std::vector<Record>& findings) {
  for (const NearMiss& miss : step.near_misses) {
    findings.push_back(
        finding(block.begin, "type_differs",
                finding_type_differs(shown(miss.here), shown(miss.before))));
  }
  const std::size_t cased = check_case(step, before, block.begin, findings);
  if (step.product && !folded && cased == 0 && !step.right->rows.empty()) {
    findings.push_back(product_note(step, before, block.begin));
  }
}

// Whether what the step at `position` of the query line joins follows from
// a head read as a row, which tells it: the relation that took that head
// as its row, or a step after a name whose head it was.
bool follows_head_as_row(const Algebra& algebra, const QueryPlan& plan,
                         std::size_t position,
                         const std::vector<HeadAsRow>& heads_as_rows) {
  for (const HeadAsRow& head : heads_as_rows) {
    if (position < algebra.names.size() &&
        algebra.names[position] == head.relation) {
      return true;
    }
    for (std::size_t p = 0; p < position && p < algebra.names.size(); ++p) {
      if (algebra.names[p] == head.name && plan.indexes[p] == kNoRelation) {
        return true;
      }
    }
  }
  return false;
}

// The last relation of the file, when the query joins it and it has no
// rows: nothing follows that it could take as its rows.
void check_last_rows(const Algebra& algebra,
                     const std::vector<BlockSeen>& blocks,
                     const QueryPlan& plan, std::vector<Record>& findings) {
  if (algebra.tables.empty() || blocks.size() < algebra.tables.size()) return;
  const std::size_t last = algebra.tables.size() - 1;
  const Table& table = algebra.tables[last];
  if (!table.rows.empty() || std::find(plan.indexes.begin(), plan.indexes.end(),
                                       last) == plan.indexes.end()) {
    return;
  }
  findings.push_back(finding(blocks[last].begin, "no_rows_at_end",
                             finding_no_rows_at_end(table.head.name)));
}

// Changes to a value under which values a student meant to be equal often
// differ: letter case, leading zeros, apostrophes around it. Each says
// whether it changes a value at all, so that a change that leaves every
// value of both sides as it is need not be tried.
std::string without_leading_zeros(std::string_view value) {
  std::size_t zeros = 0;
  while (zeros + 1 < value.size() && value[zeros] == '0') ++zeros;
  return std::string(value.substr(zeros));
}

bool has_apostrophes(std::string_view value) {
  return value.size() >= 2 && value.front() == '\'' && value.back() == '\'';
}

std::string without_apostrophes(std::string_view value) {
  if (has_apostrophes(value)) value = value.substr(1, value.size() - 2);
  return std::string(value);
}

bool has_upper_case(std::string_view value) {
  for (const char c : value) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

bool has_leading_zero(std::string_view value) {
  return value.size() > 1 && value[0] == '0';
}

struct Change {
  std::string (*apply)(std::string_view);
  bool (*changes)(std::string_view);
};

// The key of `count` values of one side of an empty step, each changed by
// `change`, appended to `keys`. A single value is its own key, so that a
// short one packs into a number.
void add_changed_key(const std::string_view* values, std::size_t count,
                     Change change, std::string& keys) {
  for (std::size_t k = 0; k < count; ++k) {
    keys += change.apply(values[k]);
    if (count > 1) keys += '\0';
  }
}

// A pair of values, one of each side, that differ but are equal once
// changed.
struct Near {
  std::string left;
  std::string right;
};

// The values that one side of an empty step compares, as items keyed by
// them changed by `change`: the left side's, `keys` an item in one list,
// or those of the right rows at `positions`, where a row that lacks one
// has no key. Any number of threads may key them.
class ChangedValues : public KeyedItems {
 public:
  ChangedValues(const std::vector<std::string_view>& values, std::size_t keys,
                Change change)
      : values_(&values), keys_(keys), change_(change) {}
  ChangedValues(const Rows& rows, const std::vector<std::size_t>& positions,
                Change change)
      : rows_(&rows),
        positions_(&positions),
        keys_(positions.size()),
        change_(change) {}

  std::size_t size() const override {
    return rows_ != nullptr ? rows_->size() : values_->size() / keys_;
  }
  bool keyless() const override { return false; }
  bool key_of(std::size_t i, Key& key, KeyScratch& scratch) const override {
    scratch.key.clear();
    std::string_view values[kMostKeys];
    if (keys_ > kMostKeys || !get(i, values)) return false;
    add_changed_key(values, keys_, change_, scratch.key);
    key = prepared(scratch.key);
    return true;
  }

  // Sets `values` to those of item `i`; false when it lacks one.
  bool get(std::size_t i, std::string_view* values) const {
    if (rows_ == nullptr) {
      for (std::size_t k = 0; k < keys_; ++k) {
        values[k] = (*values_)[i * keys_ + k];
      }
      return true;
    }
    const RowView row = (*rows_)[i];
    if (!has_values(row, *positions_)) return false;
    for (std::size_t k = 0; k < keys_; ++k) values[k] = row[(*positions_)[k]];
    return true;
  }

  // Whether `change` changes any value of the items.
  bool changed() const {
    std::string_view values[kMostKeys];
    for (std::size_t i = 0; i < size(); ++i) {
      if (!get(i, values)) continue;
      for (std::size_t k = 0; k < keys_; ++k) {
        if (change_.changes(values[k])) return true;
      }
    }
    return false;
  }

  static constexpr std::size_t kMostKeys = RunPolicy::kMostHintedKeys;

 private:
  const std::vector<std::string_view>* values_ = nullptr;
  const Rows* rows_ = nullptr;
  const std::vector<std::size_t>* positions_ = nullptr;
  std::size_t keys_;
  Change change_;
};

// The first of the items `items` whose key is in `groups`; `items.size()`
// when there is none. The items are looked up in small pieces, a wave of
// them at a time on the threads that `policy` gives, so that the
// search stops soon after the first wave that finds one.
std::size_t first_found(const KeyGroups& groups, const KeyedItems& items,
                        RunPolicy policy) {
  constexpr std::size_t kWaves = RunPolicy::kSearchWaves;
  const std::size_t count = items.size();
  const bool alone = !policy.shares_rows(count);
  const std::size_t threads = alone ? 1 : policy.threads;
  const std::vector<RowRange> pieces =
      split_rows(count, alone ? kWaves : kWaves * policy.pieces());
  std::vector<std::size_t> first(pieces.size(), count);
  const std::size_t wave = alone ? 1 : policy.pieces();
  for (std::size_t start = 0; start < pieces.size(); start += wave) {
    const std::size_t size = std::min(wave, pieces.size() - start);
    run_tasks(threads, size, [&](std::size_t w) {
      const std::size_t p = start + w;
      groups.probe(items, pieces[p].begin, pieces[p].end,
                   [&](std::size_t i, std::uint32_t group, std::uint32_t) {
                     if (group != kNoGroup && first[p] == count) first[p] = i;
                   });
    });
    for (std::size_t p = start; p < start + size; ++p) {
      if (first[p] != count) return first[p];
    }
  }
  return count;
}

// The values that the empty step `step` compares: those of its left side,
// from `sizes`, and of its right rows.
class EmptyStep {
 public:
  EmptyStep(const PlanStep& step, const QuerySizes& sizes, RunPolicy policy)
      : step_(step), left_(sizes.empty_step_keys), policy_(policy) {}

  // The first right row that would match a left one with each value
  // changed by `change`, shown by the first pair of values that differ;
  // false when there is none, or when the change changes no value. The
  // changed left keys are grouped once, and the right rows looked up in
  // their groups.
  bool would_match(Change change, Near& near) const {
    const std::vector<std::size_t>& positions = step_.join.right_keys;
    const std::size_t keys = positions.size();
    if (keys > ChangedValues::kMostKeys) return false;
    const ChangedValues left(left_, keys, change);
    const ChangedValues right(step_.right->rows, positions, change);
    if (!left.changed() && !right.changed()) return false;
    const KeyGroups groups(left, {}, policy_);
    const std::size_t j = first_found(groups, right, policy_);
    if (j == right.size()) return false;
    // The first left item of the same key: found by its text, with no
    // more lookups.
    KeyScratch wanted;
    KeyScratch scratch;
    Key key;
    right.key_of(j, key, wanted);
    std::size_t i = 0;
    while (i < left.size() &&
           !(left.key_of(i, key, scratch) && scratch.key == wanted.key)) {
      ++i;
    }
    if (i == left.size()) return false;
    std::string_view a[ChangedValues::kMostKeys];
    std::string_view b[ChangedValues::kMostKeys];
    left.get(i, a);
    right.get(j, b);
    for (std::size_t k = 0; k < keys; ++k) {
      if (a[k] != b[k]) {
        near = Near{std::string(a[k]), std::string(b[k])};
        return true;
      }
    }
    return false;
  }

 private:
  const PlanStep& step_;
  const std::vector<std::string_view>& left_;
  RunPolicy policy_;
};

// What would have made the rows of the empty step match, if anything, and
// a pair of values that shows it.
MatchHint match_hint(const EmptyStep& step, Near& near) {
  if (step.would_match({lower_case, has_upper_case}, near)) {
    return MatchHint::kCase;
  }
  if (step.would_match({without_leading_zeros, has_leading_zero}, near)) {
    return MatchHint::kZeros;
  }
  if (step.would_match({without_apostrophes, has_apostrophes}, near)) {
    return MatchHint::kApostrophes;
  }
  return MatchHint::kNone;
}

// The first step with shared attributes and rows on both sides whose join
// has no row, which empties the result.
void check_matches(const QueryPlan& plan, const QuerySizes& sizes,
                   const std::vector<BlockSeen>& blocks, RunPolicy policy,
                   std::vector<Record>& findings) {
  if (sizes.empty_step == kNoStep) return;
  const PlanStep& step = plan.steps[sizes.empty_step];
  if (step.relation >= blocks.size()) return;
  std::vector<std::string> shared;
  for (const Attribute& a : step.pairs) shared.push_back(shown(a));
  Near near;
  const MatchHint hint = match_hint(EmptyStep(step, sizes, policy), near);
  findings.push_back(finding(blocks[step.relation].begin, "no_match",
                             finding_no_match(step.right->head.name, shared,
                                              hint, near.left, near.right)));
}

// The columns that some join step matches on, for each relation of the
// query (by its position among the document's relations): a step's pair
// on its right side, and on its left side where the value it compares
// comes from.
std::map<std::size_t, std::set<std::size_t>> joined_positions(
    const QueryPlan& plan) {
  std::map<std::size_t, std::set<std::size_t>> positions;
  for (const PlanStep& step : plan.steps) {
    if (step.relation == kNoRelation) continue;
    for (std::size_t k = 0; k < step.pairs.size(); ++k) {
      const std::size_t p = step.join.left_keys[k];
      if (p >= plan.values.size()) continue;
      const Source left = plan.values[p];
      const std::size_t from = plan.indexes[left.step];
      if (from == kNoRelation) continue;
      positions[from].insert(left.column);
      positions[step.relation].insert(step.join.right_keys[k]);
    }
  }
  return positions;
}

// Where the first row of `table` with an empty value at one of `positions`
// is, and that position; kNoRow and kNoColumn when there is none.
struct EmptyValue {
  std::size_t row = kNoRow;
  std::size_t position = kNoColumn;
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
void check_empty_values(const Algebra& algebra, const QueryPlan& plan,
                        const std::vector<BlockSeen>& blocks,
                        std::vector<Record>& findings) {
  for (const auto& [t, positions] : joined_positions(plan)) {
    const Table& table = algebra.tables[t];
    const EmptyValue empty = first_empty_value(table, positions);
    if (empty.row == kNoRow || t >= blocks.size() ||
        empty.row >= blocks[t].rows.size()) {
      continue;
    }
    const Attribute& a = table.head.header[empty.position];
    findings.push_back(finding(blocks[t].rows[empty.row].begin, "empty_key",
                               finding_empty_key(shown(a), table.head.name)));
  }
}

}  // namespace

void check_relations(const Algebra& algebra,
                     const std::vector<BlockSeen>& blocks,
                     const QueryPlan& plan, const QuerySizes& sizes,
                     const std::vector<HeadAsRow>& heads_as_rows,
                     RunPolicy policy, std::vector<Record>& findings) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < algebra.tables.size() && i < blocks.size(); ++i) {
    if (!seen.insert(algebra.tables[i].head.name).second) {
      findings.push_back(
          finding(blocks[i].begin, "relation_twice",
                  finding_relation_twice(algebra.tables[i].head.name)));
    }
  }
  HeadSoFar before(plan);
  for (const PlanStep& step : plan.steps) {
    before.up_to(step);
    if (step.relation < blocks.size()) {
      check_step(
          step, before, blocks[step.relation],
          follows_head_as_row(algebra, plan, step.position, heads_as_rows),
          findings);
    }
  }
  check_last_rows(algebra, blocks, plan, findings);
  check_empty_values(algebra, plan, blocks, findings);
  check_matches(plan, sizes, blocks, policy, findings);
}
