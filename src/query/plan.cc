// The fold of join steps, worked out once from the heads: the running head
// and the index of its attributes grow with each step, so that a long
// query line costs each step only its own relation's attributes.
#include "query/plan.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "join/plan.h"
#include "table.h"

namespace {

const Table kNoTable;

// The first attribute of each name among those of the rows so far.
class NameIndex {
 public:
  void add(const Attribute& a, std::size_t position) {
    first_.emplace(a.name, position);
  }
  std::size_t find(const std::string& name) const {
    const auto it = first_.find(name);
    return it == first_.end() ? kNoColumn : it->second;
  }

 private:
  std::unordered_map<std::string, std::size_t> first_;
};

// The rows so far: their head, where each of their values comes from, and
// the indexes of the head.
struct Fold {
  QueryPlan& plan;
  AttributeIndex attributes{Header{}};
  NameIndex names;

  // Adds `a` to the head, once.
  void add(const Attribute& a) {
    if (!attributes.add(a, plan.header.size())) return;
    names.add(a, plan.header.size());
    plan.header.push_back(a);
  }
};

// The step that joins the rows so far of `fold` with `right`, at
// `position` of the query line, and adds what it appends to the fold: an
// attribute that the rows so far lack is appended as plan_join() says, and
// joins the head once. Each appended attribute that shares its name with
// one of the rows so far is a near-miss.
PlanStep fold_step(Fold& fold, std::size_t position, const Table& right,
                   std::size_t relation) {
  const Header& head = right.head.header;
  PlanStep step{
      position, &right, relation, plan_join_indexed(fold.attributes, head),
      {},       {},     false,    fold.plan.header.size()};
  for (const std::size_t p : step.join.right_keys)
    step.pairs.push_back(head[p]);
  for (const std::size_t p : step.join.appended) {
    const std::size_t namesake = fold.names.find(head[p].name);
    if (namesake != kNoColumn) {
      step.near_misses.push_back(NearMiss{head[p], fold.plan.header[namesake]});
    }
    fold.plan.values.push_back(Source{position, p});
  }
  step.product = step.width_before > 0 && !head.empty() && step.pairs.empty();
  for (const Attribute& a : head) fold.add(a);
  return step;
}

}  // namespace

RelationIndex::RelationIndex(const std::vector<Table>& tables) {
  for (std::size_t i = 0; i < tables.size(); ++i) {
    first_.emplace(tables[i].head.name, i);
  }
}

std::size_t RelationIndex::find(const std::string& name) const {
  const auto it = first_.find(name);
  return it == first_.end() ? kNoRelation : it->second;
}

bool operator==(const Source& a, const Source& b) {
  return a.step == b.step && a.column == b.column;
}

bool operator!=(const Source& a, const Source& b) { return !(a == b); }

QueryPlan plan_query(const std::vector<std::string>& names,
                     const std::vector<Table>& tables) {
  QueryPlan plan;
  const RelationIndex index(tables);
  for (const std::string& name : names) {
    const std::size_t i = index.find(name);
    plan.indexes.push_back(i);
    plan.relations.push_back(i == kNoRelation ? &kNoTable : &tables[i]);
  }
  if (names.empty()) return plan;
  Fold fold{plan, AttributeIndex(Header{}), NameIndex()};
  // The first relation's head is taken whole, duplicates and all.
  const Header& first = plan.relations[0]->head.header;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (fold.attributes.add(first[i], i)) fold.names.add(first[i], i);
    plan.header.push_back(first[i]);
    plan.values.push_back(Source{0, i});
  }
  for (std::size_t n = 1; n < names.size(); ++n) {
    plan.steps.push_back(
        fold_step(fold, n, *plan.relations[n], plan.indexes[n]));
  }
  return plan;
}
