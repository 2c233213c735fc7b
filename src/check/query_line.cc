// Findings on the query line: separators, empty and dropped names, the byte
// after "join", and names that no relation bears.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "algebra.h"
#include "check/parts.h"
#include "diagnostics.h"
#include "utils.h"

namespace {

// Judges the query line from recorded offsets: check_query_line cuts the names out of the text,
// then looks at the byte after "join", at what ends each name, and at whether a relation bears it.
// A name without a relation is first sought among heads that were read as rows, and only then
// compared with the relation names by edit distance. That distance counts inserted, removed and
// replaced bytes, and is computed in a single row of the usual table, updated in place.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which row[j - 1] no longer holds once it is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are removing a byte of `a`, inserting one of `b`, and replacing or
      // keeping one. For "ab" and "b" the row goes from 0 1 to 1 1 and then 2 1, so the distance
      // is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The relation name that `name` was most likely meant to be: one that
// differs only in case, or by at most two bytes and fewer than either name
// holds; empty when none is close.
std::string nearest_name(const std::string& name, const Algebra& algebra) {
  std::string nearest;
  // With the strict comparison below, 3 admits distances up to 2, and of equally near names the
  // first relation wins.
  std::size_t best = 3;
  for (const Table& table : algebra.tables) {
    const std::string& other = table.head.name;
    if (other.empty()) continue;
    // Tested apart from the distance, which counts each changed letter: "EXAM" and "Exam" are 3
    // apart and would otherwise be refused.
    if (lower_case(other) == lower_case(name)) return other;
    const std::size_t distance = edit_distance(name, other);
    // The bound by the shorter name stops suggestions that share nothing: "A" and "B" are 1 apart,
    // which is not below their length of 1.
    if (distance < best && distance < std::min(name.size(), other.size())) {
      best = distance;
      nearest = other;
    }
  }
  return nearest;
}

const HeadAsRow* head_read_as_row(const std::string& name,
                                  const std::vector<HeadAsRow>& heads) {
  for (const HeadAsRow& head : heads) {
    if (head.name == name) return &head;
  }
  return nullptr;
}

}  // namespace

void check_query_line(std::string_view text, const QueryLineSeen& query,
                      const Algebra* algebra, const QueryPlan* plan,
                      const std::vector<HeadAsRow>& heads_as_rows,
                      std::vector<Record>& findings) {
  const std::size_t opening = query.begin + 4;
  if (opening < query.end && text[opening] != '(') {
    findings.push_back(finding(opening, "query_opening",
                               finding_query_opening(text[opening])));
  }
  std::vector<std::string> names;
  for (const NameSeen& name : query.names) {
    names.emplace_back(text.substr(name.start, name.ender - name.start));
  }
  // The names so far: a set, since a query may name 10^5 relations.
  std::unordered_set<std::string> named;
  bool told_separator = false;
  std::size_t word_end = 0;  // the end of a name told as beyond ASCII
  for (std::size_t i = 0; i < query.names.size(); ++i) {
    const NameSeen& name = query.names[i];
    const char ender = text[name.ender];
    if (name.start < word_end) continue;
    const std::size_t space =
        no_break_space_at(text.substr(0, query.end), name.ender);
    if (space > 0) {
      // The names it leaves empty are told with it.
      word_end = name.ender + space;
      findings.push_back(finding(name.ender, "no_break_space",
                                 finding_no_break_space(SpaceIn::kQueryLine)));
      continue;
    }
    if (is_beyond_ascii(static_cast<unsigned char>(ender))) {
      word_end = name.ender;
      while (word_end < query.end &&
             (is_letter(static_cast<unsigned char>(text[word_end])) ||
              static_cast<unsigned char>(text[word_end]) >= 0x80)) {
        ++word_end;
      }
      findings.push_back(finding(name.start, "non_ascii_name",
                                 finding_non_ascii_name(std::string(text.substr(
                                     name.start, word_end - name.start)))));
      continue;
    }
    if (!names[i].empty() && !named.insert(names[i]).second) {
      findings.push_back(finding(name.start, "query_name_twice",
                                 finding_query_name_twice(names[i])));
    }
    const bool closing = ender == ')' && name.ender + 1 == query.end;
    if (ender != ',' && !closing && !told_separator) {
      findings.push_back(finding(name.ender, "query_separator",
                                 finding_query_separator(ender, names)));
      told_separator = true;
    }
    if (names[i].empty()) {
      findings.push_back(
          finding(name.ender, "query_empty_name", finding_query_empty_name()));
    } else if (plan != nullptr && plan->indexes[i] == kNoRelation &&
               head_read_as_row(names[i], heads_as_rows) == nullptr) {
      // A relation whose head line is read as a row is told at that head.
      findings.push_back(
          finding(name.start, "unknown_relation",
                  finding_unknown_relation(names[i],
                                           nearest_name(names[i], *algebra))));
    }
  }
  if (query.dropped_start != kNoOffset) {
    findings.push_back(finding(
        query.dropped_start, "query_dropped_name",
        finding_query_dropped_name(std::string(text.substr(
            query.dropped_start, query.dropped_end - query.dropped_start)))));
  }
}
