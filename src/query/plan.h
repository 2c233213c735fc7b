#ifndef NATJOIN_QUERY_PLAN_H_
#define NATJOIN_QUERY_PLAN_H_

// The door to the plan of a query: each name of the query line resolved to
// its relation once, and the join steps folded once, left to right, into
// what each step pairs, what shares a name but not a type with it, where
// each appended value comes from and the head it gives; and the size of
// every step, counted without making its rows (sizes.cc). The run, the
// writers, --check, --sql and --explain all read this plan: nothing else
// merges heads or looks a name up. A plan only reads the relations it was
// made from, which must outlive it; any number of threads may read it.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "join/plan.h"
#include "policy/policy.h"
#include "query/count.h"
#include "table.h"
#include "tasks/tasks.h"

// An index that names no relation of the document.
constexpr std::size_t kNoRelation = static_cast<std::size_t>(-1);

// A step number that names no step of the plan.
constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

// The first relation of each name among `tables`, which must outlive it.
class RelationIndex {
 public:
  explicit RelationIndex(const std::vector<Table>& tables);

  // Returns the index of the first relation called `name`, or kNoRelation.
  std::size_t find(const std::string& name) const;

 private:
  std::unordered_map<std::string, std::size_t> first_;
};

// A column, counted from 0, of the relation at `step` of the query line
// (0 for the first relation). The first relation's columns hold its values
// as read; a later one's are values that a step appends, which a join
// writes empty when its right row lacks them.
struct Source {
  std::size_t step;
  std::size_t column;
};

bool operator==(const Source& a, const Source& b);
bool operator!=(const Source& a, const Source& b);

// An attribute of a step's relation that shares its name with one of the
// rows so far, `before`, but not its type, and the rows so far have none
// equal to it: the two do not pair.
struct NearMiss {
  Attribute here;
  Attribute before;
};

// One join step: the rows so far, whose head is the first `width_before`
// attributes of the result's head, joined with the relation of the name
// at `position` of the query line.
struct PlanStep {
  std::size_t position;
  // The relation; an empty one for a name that no relation bears.
  const Table* right;
  // Its index among the document's relations, or kNoRelation.
  std::size_t relation;
  // The positions that the step compares on both sides and appends.
  JoinPlan join;
  // The attributes it pairs, one for each key of `join`, in that order.
  std::vector<Attribute> pairs;
  std::vector<NearMiss> near_misses;
  // Both sides have attributes and none pairs: each row so far is paired
  // with every row of the relation.
  bool product;
  std::size_t width_before;
};

struct QueryPlan {
  // The relation of each name of the query line, an empty one for a name
  // that no relation bears, and its index among the document's relations
  // or kNoRelation.
  std::vector<const Table*> relations;
  std::vector<std::size_t> indexes;
  // steps[i] joins relations[i + 1] to the rows so far.
  std::vector<PlanStep> steps;
  // The head of the result; the rows so far of each step have a prefix of
  // it.
  Header header;
  // Where each value of a result row comes from, for rows of the first
  // relation that have as many values as its head: its columns, then those
  // that each step appends.
  std::vector<Source> values;
};

// Returns the plan of the join of the relations of `names` among `tables`,
// which must outlive it. Without names it has no relation and no step.
QueryPlan plan_query(const std::vector<std::string>& names,
                     const std::vector<Table>& tables);

// How many rows a step gives: exactly, or at least so many where counting
// them all would take more than the budget of the count.
struct StepSize {
  Count rows;
  bool at_least = false;
};

// The sizes of a query's steps, as count_sizes() counts them.
struct QuerySizes {
  // The size of each step of the plan, in order.
  std::vector<StepSize> steps;
  // The rows of the result: the last step's, the first relation's when
  // there is no step, none without names.
  StepSize result;
  // The first step that pairs attributes and has rows on both sides, yet
  // whose size is exactly 0; kNoStep when there is none. Then the values
  // that its left side compares, as many a row so far as the step has
  // pairs, row after row, where one row may stand for several rows so far
  // that read their values in the same rows of the relations before; rows
  // so far that lack one of the values are left out. They point into the
  // relations' text, an empty value that a join appended for a missing
  // one anywhere.
  std::size_t empty_step = kNoStep;
  std::vector<std::string_view> empty_step_keys;
};

// Counts the rows of every step of `plan` without making them, on the
// threads that `policy` gives: exactly, from the counts of the rows
// of each key, wherever that stays within `budget` entries kept at once,
// and past it as a bound below ("at least").
QuerySizes count_sizes(const QueryPlan& plan, RunPolicy policy = {},
                       std::size_t budget = RunPolicy::kCountBudget);

#endif  // NATJOIN_QUERY_PLAN_H_
