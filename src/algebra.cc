#include "algebra.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "table.h"
#include "utils.h"

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct AttributeHash {
  std::size_t operator()(const Attribute& a) const {
    const std::hash<std::string> hash;
    return hash(a.name) * 31 + hash(a.type);
  }
};

// Maps each attribute of a header to the index of its first occurrence.
class AttributeIndex {
 public:
  explicit AttributeIndex(const Header& header) {
    for (std::size_t i = 0; i < header.size(); ++i) add(header[i], i);
  }

  // Returns the first position of `a`, or kNone.
  std::size_t find(const Attribute& a) const {
    const auto it = first_.find(a);
    return it == first_.end() ? kNone : it->second;
  }

  // Records `a` at `position` unless it is already present.
  bool add(const Attribute& a, std::size_t position) {
    return first_.emplace(a, position).second;
  }

 private:
  std::unordered_map<Attribute, std::size_t, AttributeHash> first_;
};

// Where the join reads: the positions of each shared attribute on both sides,
// and the right positions whose values are appended to a matching left row.
struct JoinPlan {
  std::vector<std::size_t> left_keys;
  std::vector<std::size_t> right_keys;
  std::vector<std::size_t> appended;
};

JoinPlan plan_join(const Header& left, const Header& right) {
  const AttributeIndex left_index(left);
  const AttributeIndex right_index(right);
  AttributeIndex shared(Header{});
  JoinPlan plan;
  for (const Attribute& a : right) {
    const std::size_t in_right = right_index.find(a);
    const std::size_t in_left = left_index.find(a);
    if (in_left == kNone) {
      plan.appended.push_back(in_right);
    } else if (shared.add(a, in_left)) {
      plan.left_keys.push_back(in_left);
      plan.right_keys.push_back(in_right);
    }
  }
  return plan;
}

bool has_values(const Row& row, const std::vector<std::size_t>& positions) {
  for (std::size_t p : positions) {
    if (p >= row.size()) return false;
  }
  return true;
}

// Encodes the values at `positions` so that two keys are equal exactly when
// all their values are. A single value is its own key.
std::string_view join_key(const Row& row,
                          const std::vector<std::size_t>& positions,
                          std::string& buffer) {
  if (positions.size() == 1) return row[positions[0]];
  buffer.clear();
  for (std::size_t p : positions) {
    const std::string& value = row[p];
    const std::uint64_t size = value.size();
    buffer.append(reinterpret_cast<const char*>(&size), sizeof size);
    buffer += value;
  }
  return buffer;
}

// The right rows grouped by key, each group in file order.
class RowIndex {
 public:
  RowIndex(const Rows& rows, const std::vector<std::size_t>& positions)
      : next_(rows.size(), kNone) {
    if (positions.size() > 1) owned_keys_.resize(rows.size());
    std::string buffer;
    // Walking backwards makes each chain come out in ascending row order.
    for (std::size_t i = rows.size(); i-- > 0;) {
      if (!has_values(rows[i], positions)) continue;
      std::string_view key = join_key(rows[i], positions, buffer);
      if (positions.size() > 1) {
        owned_keys_[i] = buffer;
        key = owned_keys_[i];
      }
      auto [it, inserted] = first_.emplace(key, i);
      if (!inserted) {
        next_[i] = it->second;
        it->second = i;
      }
    }
  }

  // Returns the first row with `key`, or kNone.
  std::size_t first(std::string_view key) const {
    const auto it = first_.find(key);
    return it == first_.end() ? kNone : it->second;
  }

  std::size_t next(std::size_t row) const { return next_[row]; }

 private:
  std::vector<std::string> owned_keys_;
  std::unordered_map<std::string_view, std::size_t> first_;
  std::vector<std::size_t> next_;
};

Row joined_row(const Row& left, const Row& right,
               const std::vector<std::size_t>& appended) {
  Row row;
  row.reserve(left.size() + appended.size());
  row.insert(row.end(), left.begin(), left.end());
  for (std::size_t p : appended) {
    row.push_back(p < right.size() ? right[p] : std::string());
  }
  return row;
}

// The first relation of each name, so that a long query line needs no walk
// through every relation per name.
class TableIndex {
 public:
  explicit TableIndex(const std::vector<Table>& tables) {
    for (const Table& t : tables) first_.emplace(t.head.name, &t);
  }

  // Returns the first relation called `name`, or an empty default Table.
  const Table& find(const std::string& name) const {
    static const Table kNoTable;
    const auto it = first_.find(name);
    return it == first_.end() ? kNoTable : *it->second;
  }

 private:
  std::unordered_map<std::string, const Table*> first_;
};

}  // namespace

Header HeaderMerge(const Header& left, const Header& right) {
  Header merged = left;
  AttributeIndex present(left);
  for (const Attribute& a : right) {
    if (present.add(a, merged.size())) merged.push_back(a);
  }
  return merged;
}

Rows DataMerge(const Rows& left_rows, const Rows& right_rows,
               const Header& left, const Header& right) {
  const JoinPlan plan = plan_join(left, right);
  const RowIndex index(right_rows, plan.right_keys);
  Rows result;
  std::string buffer;
  for (const Row& row : left_rows) {
    if (!has_values(row, plan.left_keys)) continue;
    const std::string_view key = join_key(row, plan.left_keys, buffer);
    for (std::size_t r = index.first(key); r != kNone; r = index.next(r)) {
      result.push_back(joined_row(row, right_rows[r], plan.appended));
    }
  }
  return result;
}

Table Algebra::table(std::string name) const {
  return TableIndex(tables).find(name);
}

Table Algebra::execute() const {
  const TableIndex index(tables);
  Table result;
  if (!names.empty()) result = index.find(names[0]);
  result.head.name = "result";
  for (std::size_t i = 1; i < names.size(); ++i) {
    const Table& other = index.find(names[i]);
    result.rows = DataMerge(result.rows, other.rows, result.head.header,
                            other.head.header);
    result.head.header = HeaderMerge(result.head.header, other.head.header);
  }
  return result;
}

std::istream& operator>>(std::istream& in, Algebra& algebra) {
  std::string line;
  std::getline(in, line);
  line = trim(line);
  if (line.compare(0, 4, "join") != 0) throw QueryLineError(line);
  // The byte after "join" is skipped whatever it is; every byte that is no
  // letter or digit ends a name, and a name that nothing ends is dropped.
  std::string name;
  for (std::size_t i = 5; i < line.size(); ++i) {
    const int c = static_cast<unsigned char>(line[i]);
    if (is_letter(c) || is_digit(c)) {
      name += line[i];
    } else {
      algebra.names.push_back(name);
      name.clear();
    }
  }
  while (!in.fail()) {
    // Stopping at the end of input lets a file end in blank lines.
    dropsp(in);
    if (in.fail()) break;
    Table table;
    in >> table;
    algebra.tables.push_back(std::move(table));
  }
  return in;
}

std::ostream& operator<<(std::ostream& out, const Algebra& algebra) {
  out << "join(";
  for (std::size_t i = 0; i < algebra.names.size(); ++i) {
    if (i > 0) out << ',';
    out << algebra.names[i];
  }
  out << ")\n\n" << std::flush;
  for (const Table& table : algebra.tables) out << table << '\n' << std::flush;
  return out;
}
