// The heads of the query folded as algebra.cc folds the join steps, by the
// same plan and header merge, so that each step compares and appends the
// positions that natjoin's does.
#include "sql/columns.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "algebra.h"
#include "join/plan.h"
#include "table.h"

namespace {

// The first relation of each name, as the run takes it; null for none.
std::vector<const Table*> relations_of(const Algebra& algebra) {
  std::unordered_map<std::string, const Table*> first;
  for (const Table& t : algebra.tables) first.emplace(t.head.name, &t);
  std::vector<const Table*> relations;
  for (const std::string& name : algebra.names) {
    const auto it = first.find(name);
    relations.push_back(it == first.end() ? nullptr : it->second);
  }
  return relations;
}

const Header& header_of(const Table* table) {
  static const Header kNoHeader;
  return table == nullptr ? kNoHeader : table->head.header;
}

}  // namespace

bool operator==(const Source& a, const Source& b) {
  return a.step == b.step && a.column == b.column;
}

bool operator!=(const Source& a, const Source& b) { return !(a == b); }

Columns columns_of(const Algebra& algebra) {
  Columns columns;
  columns.relations = relations_of(algebra);
  if (columns.relations.empty()) return columns;
  columns.header = header_of(columns.relations[0]);
  for (std::size_t i = 0; i < columns.header.size(); ++i) {
    columns.values.push_back(Source{0, i});
  }
  columns.conditions.emplace_back();
  columns.values_before.push_back(0);
  for (std::size_t step = 1; step < columns.relations.size(); ++step) {
    const Header& right = header_of(columns.relations[step]);
    const JoinPlan plan = plan_join(columns.header, right);
    std::vector<Condition> conditions;
    for (std::size_t k = 0; k < plan.left_keys.size(); ++k) {
      const std::size_t position = plan.left_keys[k];
      conditions.push_back(Condition{position, columns.values[position],
                                     plan.right_keys[k],
                                     columns.header[position]});
    }
    columns.conditions.push_back(conditions);
    columns.values_before.push_back(columns.values.size());
    for (std::size_t p : plan.appended) {
      columns.values.push_back(Source{step, p});
    }
    columns.header = HeaderMerge(columns.header, right);
  }
  return columns;
}
