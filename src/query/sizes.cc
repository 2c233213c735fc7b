// The sizes of the join steps, counted from the counts of the rows of each
// key instead of from the rows themselves. The rows so far go from step to
// step only as far as later steps compare them: as entries, each the row
// numbers of the relations whose values a later step still compares, and
// how many rows so far it stands for. A row of the first relation with more
// or fewer values than its head shifts where every value after it is read,
// so the rows of each length are followed apart, as a branch of their own:
// the join of a union is the union of the joins.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "join/join.h"
#include "join/keys.h"
#include "policy/policy.h"
#include "query/count.h"
#include "query/key_groups.h"
#include "query/plan.h"
#include "table.h"
#include "tasks/tasks.h"

namespace {

// The rows so far of a branch, restricted to the relations that later steps
// still read.
struct Entries {
  // The query positions of the relations whose row numbers each entry
  // holds, in the order it holds them.
  std::vector<std::size_t> relations;
  // relations.size() row numbers for each entry, unless `numbered`: entry
  // e then holds row e of its one relation.
  std::vector<std::uint32_t> rows;
  bool numbered = false;
  // How many rows so far each entry stands for, none of them 0; an empty
  // list stands for 1 each.
  std::vector<PositiveCount> weights;
  std::size_t size = 0;

  Count weight(std::size_t e) const {
    return weights.empty() ? Count(1) : weights[e].count();
  }
  // The row number that entry `e` holds at `slot`.
  std::uint32_t row(std::size_t e, std::size_t slot) const {
    return numbered ? static_cast<std::uint32_t>(e)
                    : rows[e * relations.size() + slot];
  }
};

// Entries of no relation: a single one for all `rows` rows so far, or none.
Entries one_entry(const Count& rows) {
  Entries entries;
  if (rows.is_zero()) return entries;
  entries.weights.push_back(PositiveCount(rows));
  entries.size = 1;
  return entries;
}

// Where a step reads one of its key values in an entry: in the row of
// `rows` whose number the entry holds at `slot`, at `column`. A row that
// lacks the column gave the rows so far an empty value there.
struct KeyRead {
  std::size_t slot;
  const Rows* rows;
  std::size_t column;
};

// The entries of a branch as a step compares them. A key of several values
// is laid out as a row first, so that it is encoded as a right row's.
class EntryKeys : public KeyedItems {
 public:
  EntryKeys(const Entries& entries, std::vector<KeyRead> reads)
      : entries_(entries), reads_(std::move(reads)) {
    for (std::size_t t = 0; t < reads_.size(); ++t) positions_.push_back(t);
  }

  std::size_t size() const override { return entries_.size; }
  bool keyless() const override { return reads_.empty(); }

  bool key_of(std::size_t e, Key& key, KeyScratch& scratch) const override {
    if (reads_.size() <= 1) {
      key = prepared(reads_.empty() ? std::string_view() : value(e, 0));
      return true;
    }
    scratch.line.clear();
    scratch.ends.clear();
    for (std::size_t t = 0; t < reads_.size(); ++t) {
      if (t > 0) scratch.line += ',';
      scratch.line += value(e, t);
      scratch.ends.push_back(static_cast<std::uint32_t>(scratch.line.size()));
    }
    const RowView row(scratch.line.data(), scratch.ends.data(), reads_.size());
    key = row_key(row, positions_,
                  [&scratch]() -> std::string& { return scratch.key; });
    return true;
  }

  // The `t`-th key value of entry `e`.
  std::string_view value(std::size_t e, std::size_t t) const {
    const KeyRead& read = reads_[t];
    const RowView row = (*read.rows)[entries_.row(e, read.slot)];
    return read.column < row.size() ? row[read.column] : std::string_view();
  }

  std::size_t width() const { return reads_.size(); }

 private:
  const Entries& entries_;
  std::vector<KeyRead> reads_;
  std::vector<std::size_t> positions_;
};

// The rows of a relation keyed by their values at `positions`.
class RowKeys : public KeyedItems {
 public:
  RowKeys(const Rows& rows, const std::vector<std::size_t>& positions)
      : rows_(rows), positions_(positions) {}

  std::size_t size() const override { return rows_.size(); }
  bool keyless() const override { return positions_.empty(); }

  bool key_of(std::size_t i, Key& key, KeyScratch& scratch) const override {
    const RowView row = rows_[i];
    if (!has_values(row, positions_)) return false;
    key = row_key(row, positions_,
                  [&scratch]() -> std::string& { return scratch.key; });
    return true;
  }

 private:
  const Rows& rows_;
  const std::vector<std::size_t>& positions_;
};

// The pieces that `count` items are cut into for the threads of
// `policy`: one unless there are enough to share out.
std::vector<RowRange> pieces_of(std::size_t count, RunPolicy policy) {
  return split_rows(count, policy.shares_rows(count) ? policy.pieces() : 1);
}

// Where each piece's part of a list starts, from how many each piece adds.
std::vector<std::size_t> starts_of(const std::vector<std::size_t>& counts) {
  std::vector<std::size_t> starts(counts.size() + 1, 0);
  for (std::size_t p = 0; p < counts.size(); ++p) {
    starts[p + 1] = starts[p] + counts[p];
  }
  return starts;
}

Count sum_of(const std::vector<Count>& counts) {
  Count sum;
  for (const Count& c : counts) sum += c;
  return sum;
}

// The right rows of each group of a KeyGroups, in file order: those of
// group g are rows[starts[g]] to rows[starts[g + 1] - 1].
struct GroupedRows {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> rows;
};

// The right relation of a step, which the branches of the step share, its
// rows keyed and, once a branch first needs them, grouped.
class RightSide {
 public:
  RightSide(const PlanStep& step, RunPolicy policy)
      : step_(step),
        keys_(step.right->rows, step.join.right_keys),
        policy_(policy) {
    if (rows().size() >= kNoGroup) throw std::length_error(kTooManyRows);
  }

  const PlanStep& step() const { return step_; }
  const Rows& rows() const { return step_.right->rows; }
  const RowKeys& keys() const { return keys_; }

  const KeyGroups& groups() {
    if (!groups_) {
      groups_ = std::make_unique<KeyGroups>(keys_, std::vector<PositiveCount>(),
                                            policy_);
    }
    return *groups_;
  }

  const GroupedRows& grouped() {
    if (!grouped_) grouped_ = std::make_unique<GroupedRows>(group_rows());
    return *grouped_;
  }

 private:
  // Each row's group is found on threads, then the rows are sorted into
  // their groups in one pass, which keeps file order.
  GroupedRows group_rows() {
    const KeyGroups& keyed = groups();
    std::vector<std::uint32_t> group_of(rows().size());
    const std::vector<RowRange> pieces = pieces_of(rows().size(), policy_);
    run_tasks(policy_.threads, pieces.size(), [&](std::size_t p) {
      keyed.probe(keys_, pieces[p].begin, pieces[p].end,
                  [&](std::size_t q, std::uint32_t g, std::uint32_t) {
                    group_of[q] = g;
                  });
    });
    GroupedRows grouped;
    grouped.starts.assign(keyed.size() + 1, 0);
    for (const std::uint32_t g : group_of) {
      if (g != kNoGroup) ++grouped.starts[g + 1];
    }
    for (std::size_t g = 0; g < keyed.size(); ++g) {
      grouped.starts[g + 1] += grouped.starts[g];
    }
    grouped.rows.resize(grouped.starts.back());
    std::vector<std::uint32_t> next(grouped.starts.begin(),
                                    grouped.starts.end() - 1);
    for (std::size_t q = 0; q < group_of.size(); ++q) {
      if (group_of[q] == kNoGroup) continue;
      grouped.rows[next[group_of[q]]++] = static_cast<std::uint32_t>(q);
    }
    return grouped;
  }

  const PlanStep& step_;
  const RowKeys keys_;
  RunPolicy policy_;
  std::unique_ptr<KeyGroups> groups_;
  std::unique_ptr<GroupedRows> grouped_;
};

// What a step gives a branch: its rows, the entries of the rows so far after
// it, and whether they were cut short to stay within the budget.
struct Joined {
  Count rows;
  Entries entries;
  bool cut = false;
};

// The sum, over the items of `items` whose key has a group in `groups`, of
// `value(i, group, items)`, worked out on the threads of `policy`.
template <typename Value>
Count probed_sum(const KeyGroups& groups, const KeyedItems& items,
                 RunPolicy policy, Value value) {
  const std::vector<RowRange> pieces = pieces_of(items.size(), policy);
  std::vector<Count> sums(pieces.size());
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    Count sum;
    groups.probe(items, pieces[p].begin, pieces[p].end,
                 [&](std::size_t i, std::uint32_t g, std::uint32_t n) {
                   if (g != kNoGroup) sum += value(i, g, n);
                 });
    sums[p] = sum;
  });
  return sum_of(sums);
}

// The rows of the last step, after which nothing needs the entries: the
// smaller side is grouped and the other looked up in it. fan_out (1M left
// rows, 4M right) took 28 ms grouping the left side against 43 ms grouping
// the right (first calls on 15 threads, 5 alternated runs).
Count last_rows(const Entries& so_far, const EntryKeys& keys, RightSide& right,
                RunPolicy policy) {
  if (keys.keyless()) {
    Count total;
    for (std::size_t e = 0; e < so_far.size; ++e) total += so_far.weight(e);
    return total * Count(right.rows().size());
  }
  if (so_far.size < right.rows().size()) {
    const KeyGroups groups(keys, so_far.weights, policy);
    return probed_sum(groups, right.keys(), policy,
                      [&](std::size_t, std::uint32_t g, std::uint32_t n) {
                        return groups.weight(g, n);
                      });
  }
  return probed_sum(right.groups(), keys, policy,
                    [&](std::size_t e, std::uint32_t, std::uint32_t n) {
                      return so_far.weight(e) * Count(n);
                    });
}

// Where each relation of `after` that `before` has lies among `before`.
std::vector<std::size_t> slots_of(const std::vector<std::size_t>& before,
                                  const std::vector<std::size_t>& after) {
  std::vector<std::size_t> slots;
  for (const std::size_t j : after) {
    const auto at = std::find(before.begin(), before.end(), j);
    if (at != before.end()) {
      slots.push_back(static_cast<std::size_t>(at - before.begin()));
    }
  }
  return slots;
}

// A step whose right rows no later step reads: each entry goes on, standing
// for as many more rows as it has matches, and keeps the row numbers of the
// relations in `after`.
Joined join_keeping_left(const Entries& so_far, const EntryKeys& keys,
                         RightSide& right,
                         const std::vector<std::size_t>& after,
                         RunPolicy policy) {
  const KeyGroups& groups = right.groups();
  const std::vector<RowRange> pieces = pieces_of(so_far.size, policy);
  std::vector<std::uint32_t> matches(so_far.size);
  std::vector<Count> sums(pieces.size());
  std::vector<std::size_t> kept(pieces.size(), 0);
  std::vector<char> single(pieces.size(), 0);
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    Count sum;
    std::size_t matched = 0;
    bool one_each = true;
    groups.probe(keys, pieces[p].begin, pieces[p].end,
                 [&](std::size_t e, std::uint32_t, std::uint32_t n) {
                   matches[e] = n;
                   if (n == 0) return;
                   sum += so_far.weight(e) * Count(matches[e]);
                   ++matched;
                   one_each = one_each && matches[e] == 1;
                 });
    sums[p] = sum;
    kept[p] = matched;
    single[p] = one_each;
  });
  Joined joined;
  joined.rows = sum_of(sums);
  if (after.empty()) {
    joined.entries = one_entry(joined.rows);
    return joined;
  }
  const std::vector<std::size_t> slots = slots_of(so_far.relations, after);
  const std::vector<std::size_t> starts = starts_of(kept);
  const bool unit = so_far.weights.empty() &&
                    std::find(single.begin(), single.end(), 0) == single.end();
  Entries& entries = joined.entries;
  entries.relations = after;
  entries.size = starts.back();
  entries.rows.resize(entries.size * slots.size());
  if (!unit) entries.weights.resize(entries.size);
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    std::size_t at = starts[p];
    for (std::size_t e = pieces[p].begin; e < pieces[p].end; ++e) {
      if (matches[e] == 0) continue;
      for (std::size_t s = 0; s < slots.size(); ++s) {
        entries.rows[at * slots.size() + s] = so_far.row(e, slots[s]);
      }
      if (!unit) {
        entries.weights[at] =
            PositiveCount(so_far.weight(e) * Count(matches[e]));
      }
      ++at;
    }
  });
  return joined;
}

// A step whose right rows are all that later steps read of the rows so far:
// the entries are grouped by key, and each right row stands for the weight
// of its key's group.
Joined join_into_right(const Entries& so_far, const EntryKeys& keys,
                       RightSide& right, RunPolicy policy) {
  const KeyGroups groups(keys, so_far.weights, policy);
  const std::size_t count = right.rows().size();
  const std::vector<RowRange> pieces = pieces_of(count, policy);
  // The group of each right row and how many entries it holds.
  struct Hit {
    std::uint32_t group;
    std::uint32_t entries;
  };
  std::vector<Hit> hits(count);
  std::vector<Count> sums(pieces.size());
  std::vector<std::size_t> kept(pieces.size(), 0);
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    Count sum;
    std::size_t matched = 0;
    groups.probe(right.keys(), pieces[p].begin, pieces[p].end,
                 [&](std::size_t q, std::uint32_t g, std::uint32_t n) {
                   hits[q] = Hit{g, n};
                   if (g == kNoGroup) return;
                   sum += groups.weight(g, n);
                   ++matched;
                 });
    sums[p] = sum;
    kept[p] = matched;
  });
  Joined joined;
  joined.rows = sum_of(sums);
  const std::vector<std::size_t> starts = starts_of(kept);
  // Entries of weight 1 and keys of their own give groups of weight 1.
  const bool unit = so_far.weights.empty() && groups.size() == so_far.size;
  Entries& entries = joined.entries;
  entries.relations = {right.step().position};
  entries.size = starts.back();
  entries.rows.resize(entries.size);
  if (!unit) entries.weights.resize(entries.size);
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    std::size_t at = starts[p];
    for (std::size_t q = pieces[p].begin; q < pieces[p].end; ++q) {
      if (hits[q].group == kNoGroup) continue;
      entries.rows[at] = static_cast<std::uint32_t>(q);
      if (!unit) {
        entries.weights[at] =
            PositiveCount(groups.weight(hits[q].group, hits[q].entries));
      }
      ++at;
    }
  });
  return joined;
}

// A step whose right rows later steps read beside other relations: each
// match of an entry becomes an entry, up to `room` of them, the first in
// the order of the entries and of their matches' rows.
Joined join_into_pairs(const Entries& so_far, const EntryKeys& keys,
                       RightSide& right, const std::vector<std::size_t>& after,
                       std::size_t room, RunPolicy policy) {
  const KeyGroups& groups = right.groups();
  const GroupedRows& grouped = right.grouped();
  const std::vector<RowRange> pieces = pieces_of(so_far.size, policy);
  std::vector<std::uint32_t> group_of(so_far.size);
  std::vector<Count> sums(pieces.size());
  // Counted in 64 bits, which hold the matches of fewer than 2^32 entries
  // of fewer than 2^32 rows each, where size_t has 32.
  std::vector<std::uint64_t> pairs(pieces.size() + 1, 0);
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    Count sum;
    std::uint64_t matches = 0;
    groups.probe(keys, pieces[p].begin, pieces[p].end,
                 [&](std::size_t e, std::uint32_t g, std::uint32_t n) {
                   group_of[e] = g;
                   if (g == kNoGroup) return;
                   sum += so_far.weight(e) * Count(n);
                   matches += n;
                 });
    sums[p] = sum;
    pairs[p + 1] = matches;
  });
  Joined joined;
  joined.rows = sum_of(sums);
  // Where the pairs of each piece start.
  for (std::size_t p = 0; p < pieces.size(); ++p) pairs[p + 1] += pairs[p];
  const std::size_t width = after.size();
  const std::uint64_t most =
      std::min<std::uint64_t>(room, SIZE_MAX / sizeof(std::uint32_t) / width);
  joined.cut = pairs.back() > most;
  const std::vector<std::size_t> slots = slots_of(so_far.relations, after);
  Entries& entries = joined.entries;
  entries.relations = after;
  entries.size = static_cast<std::size_t>(std::min(pairs.back(), most));
  entries.rows.resize(entries.size * width);
  if (!so_far.weights.empty()) entries.weights.resize(entries.size);
  run_tasks(policy.threads, pieces.size(), [&](std::size_t p) {
    if (pairs[p] >= entries.size) return;
    std::size_t at = static_cast<std::size_t>(pairs[p]);
    for (std::size_t e = pieces[p].begin; e < pieces[p].end; ++e) {
      if (group_of[e] == kNoGroup) continue;
      const PositiveCount weight(so_far.weight(e));
      for (std::uint32_t k = grouped.starts[group_of[e]];
           k < grouped.starts[group_of[e] + 1]; ++k) {
        if (at >= entries.size) return;
        std::uint32_t* out = entries.rows.data() + at * width;
        for (std::size_t s = 0; s < slots.size(); ++s) {
          out[s] = so_far.row(e, slots[s]);
        }
        out[width - 1] = grouped.rows[k];
        if (!so_far.weights.empty()) entries.weights[at] = weight;
        ++at;
      }
    }
  });
  return joined;
}

// What every branch reads of the plan: where the values of the rows so far
// come from.
struct Layout {
  explicit Layout(const QueryPlan& query) : plan(query) {
    first_width = plan.relations[0]->head.header.size();
    std::size_t values = first_width;
    for (const PlanStep& step : plan.steps) {
      values_before.push_back(values);
      values += step.join.appended.size();
    }
  }

  // Where the value at `position` of the rows so far before step `step`
  // comes from, for those that grow from rows of the first relation with
  // `length` values; a step of kNoStep where such rows lack it. Values past
  // the first row's own are appended ones, read in order.
  Source place(std::size_t length, std::size_t step,
               std::size_t position) const {
    if (position < length) return Source{0, position};
    const std::size_t at = position - length + first_width;
    if (at < values_before[step]) return plan.values[at];
    return Source{kNoStep, 0};
  }

  const QueryPlan& plan;
  std::size_t first_width;
  // How many values the rows so far before each step hold, for rows of the
  // first relation with as many values as its head.
  std::vector<std::size_t> values_before;
};

// The rows so far that grow from the rows of the first relation with
// `length` values.
struct Branch {
  std::size_t length;
  // For each relation of the query line, the last step that compares one
  // of its values, or kNoStep.
  std::vector<std::size_t> read_until;
  // The first step that compares a value these rows lack, or kNoStep.
  std::size_t lacking = kNoStep;
  Entries entries;
};

// A branch of the rows of the first relation that `first` holds, each with
// `length` values.
Branch make_branch(const Layout& layout, std::size_t length, Entries first) {
  const QueryPlan& plan = layout.plan;
  Branch branch{length,
                std::vector<std::size_t>(plan.relations.size(), kNoStep),
                kNoStep, Entries{}};
  for (std::size_t i = 0; i < plan.steps.size() && branch.lacking == kNoStep;
       ++i) {
    for (const std::size_t p : plan.steps[i].join.left_keys) {
      const Source source = layout.place(length, i, p);
      if (source.step == kNoStep) {
        branch.lacking = i;
        break;
      }
      branch.read_until[source.step] = i;
    }
  }
  branch.entries = branch.read_until[0] == kNoStep
                       ? one_entry(Count(first.size))
                       : std::move(first);
  return branch;
}

// A branch for each length of the first relation's rows, shortest first.
std::vector<Branch> make_branches(const Layout& layout) {
  const Rows& rows = layout.plan.relations[0]->rows;
  if (rows.size() >= kNoGroup) throw std::length_error(kTooManyRows);
  std::vector<Branch> branches;
  if (rows.empty()) return branches;
  if (rows.one_width()) {
    Entries all;
    all.relations = {0};
    all.numbered = true;
    all.size = rows.size();
    branches.push_back(make_branch(layout, rows[0].size(), std::move(all)));
    return branches;
  }
  std::map<std::size_t, Entries> by_length;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Entries& of_length = by_length[rows[i].size()];
    of_length.rows.push_back(static_cast<std::uint32_t>(i));
  }
  for (auto& [length, of_length] : by_length) {
    of_length.relations = {0};
    of_length.size = of_length.rows.size();
    branches.push_back(make_branch(layout, length, std::move(of_length)));
  }
  return branches;
}

// Where step `i` reads its key values in the entries of `branch`, which
// has them all.
std::vector<KeyRead> reads_of(const Layout& layout, const Branch& branch,
                              std::size_t i) {
  const std::vector<std::size_t>& relations = branch.entries.relations;
  std::vector<KeyRead> reads;
  for (const std::size_t p : layout.plan.steps[i].join.left_keys) {
    const Source source = layout.place(branch.length, i, p);
    const std::size_t slot = static_cast<std::size_t>(
        std::find(relations.begin(), relations.end(), source.step) -
        relations.begin());
    reads.push_back(KeyRead{slot, &layout.plan.relations[source.step]->rows,
                            source.column});
  }
  return reads;
}

// The relations whose rows the entries of `branch` keep after step `i`,
// whose right relation stands at `position` of the query line: those that
// a later step still reads.
std::vector<std::size_t> relations_after(const Branch& branch, std::size_t i,
                                         std::size_t position) {
  std::vector<std::size_t> after;
  for (const std::size_t j : branch.entries.relations) {
    if (branch.read_until[j] > i) after.push_back(j);
  }
  if (branch.read_until[position] != kNoStep) after.push_back(position);
  return after;
}

// Step `i` for `branch`, keeping at most `room` entries of two or more
// relations.
Joined join_branch(const Layout& layout, const Branch& branch, std::size_t i,
                   RightSide& right, std::size_t room, RunPolicy policy) {
  Joined joined;
  if (branch.entries.size == 0 || branch.lacking == i || right.rows().empty()) {
    return joined;
  }
  const EntryKeys keys(branch.entries, reads_of(layout, branch, i));
  if (i + 1 == layout.plan.steps.size()) {
    joined.rows = last_rows(branch.entries, keys, right, policy);
    return joined;
  }
  const std::size_t position = right.step().position;
  const std::vector<std::size_t> after = relations_after(branch, i, position);
  if (after.empty() || after.back() != position) {
    return join_keeping_left(branch.entries, keys, right, after, policy);
  }
  if (after.size() == 1) {
    return join_into_right(branch.entries, keys, right, policy);
  }
  return join_into_pairs(branch.entries, keys, right, after, room, policy);
}

// The key values that step `i` compares, entry after entry of each branch
// that has them all.
std::vector<std::string_view> compared_values(
    const Layout& layout, const std::vector<Branch>& branches, std::size_t i) {
  std::vector<std::string_view> values;
  for (const Branch& branch : branches) {
    if (branch.entries.size == 0 || branch.lacking == i) continue;
    const EntryKeys keys(branch.entries, reads_of(layout, branch, i));
    for (std::size_t e = 0; e < branch.entries.size; ++e) {
      for (std::size_t t = 0; t < keys.width(); ++t) {
        values.push_back(keys.value(e, t));
      }
    }
  }
  return values;
}

}  // namespace

QuerySizes count_sizes(const QueryPlan& plan, RunPolicy policy,
                       std::size_t budget) {
  QuerySizes sizes;
  sizes.steps.resize(plan.steps.size());
  if (plan.relations.empty()) return sizes;
  const Count first_rows(plan.relations[0]->rows.size());
  sizes.result.rows = first_rows;
  const Layout layout(plan);
  std::vector<Branch> branches = make_branches(layout);
  Count left = first_rows;
  bool cut = false;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const PlanStep& step = plan.steps[i];
    StepSize& size = sizes.steps[i];
    size.at_least = cut;
    RightSide right(step, policy);
    std::vector<Joined> joined;
    joined.reserve(branches.size());
    std::size_t kept = 0;
    for (const Branch& branch : branches) {
      joined.push_back(join_branch(layout, branch, i, right,
                                   budget > kept ? budget - kept : 0, policy));
      const Joined& last = joined.back();
      size.rows += last.rows;
      cut = cut || last.cut;
      if (last.entries.relations.size() >= 2) kept += last.entries.size;
    }
    if (sizes.empty_step == kNoStep && !step.pairs.empty() && !size.at_least &&
        !left.is_zero() && !step.right->rows.empty() && size.rows.is_zero()) {
      sizes.empty_step = i;
      sizes.empty_step_keys = compared_values(layout, branches, i);
    }
    for (std::size_t b = 0; b < branches.size(); ++b) {
      branches[b].entries = std::move(joined[b].entries);
    }
    left = size.rows;
  }
  if (!plan.steps.empty()) sizes.result = sizes.steps.back();
  return sizes;
}
