// Findings on the query line: separators, empty and dropped names, the byte
// after "join", and names that no relation bears.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "check/findings.h"
#include "diagnostics.h"
#include "utils.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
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
  std::size_t best = 3;
  for (const Table& table : algebra.tables) {
    const std::string& other = table.head.name;
    if (other.empty()) continue;
    if (lower(other) == lower(name)) return other;
    const std::size_t distance = edit_distance(name, other);
    if (distance < best && distance < std::min(name.size(), other.size())) {
      best = distance;
      nearest = other;
    }
  }
  return nearest;
}

bool has_relation(const std::string& name, const Algebra& algebra) {
  return std::any_of(
      algebra.tables.begin(), algebra.tables.end(),
      [&name](const Table& table) { return table.head.name == name; });
}

}  // namespace

void check_query_line(std::string_view text, const Algebra& algebra,
                      std::vector<Finding>& findings) {
  const std::size_t line_end = std::min(text.find('\n'), text.size());
  std::size_t begin = 0;
  std::size_t end = line_end;
  while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  if (begin + 4 < end && text[begin + 4] != '(') {
    findings.push_back(
        Finding{begin + 4, finding_query_opening(text[begin + 4])});
  }
  bool told_separator = false;
  std::string name;
  std::size_t name_start = begin + 5;
  for (std::size_t i = begin + 5; i < end; ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    if (is_letter(c) || is_digit(c)) {
      if (name.empty()) name_start = i;
      name += text[i];
      continue;
    }
    const bool closing = text[i] == ')' && i + 1 == end;
    if (text[i] != ',' && !closing && !told_separator) {
      findings.push_back(
          Finding{i, finding_query_separator(text[i], algebra.names)});
      told_separator = true;
    }
    if (name.empty()) {
      findings.push_back(Finding{i, finding_query_empty_name()});
    } else if (!has_relation(name, algebra)) {
      findings.push_back(
          Finding{name_start,
                  finding_unknown_relation(name, nearest_name(name, algebra))});
    }
    name.clear();
  }
  if (!name.empty()) {
    findings.push_back(Finding{name_start, finding_query_dropped_name(name)});
  }
}
