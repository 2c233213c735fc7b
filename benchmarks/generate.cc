// Writes the benchmark inputs of one scenario into a folder: query.txt for
// natjoin and one CSV file per relation (with a header line) for the peers.
// The data depend only on the scenario and the row count.
//   usage: generate SCENARIO ROWS FOLDER

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  void shuffle(std::vector<std::uint64_t>& keys) {
    for (std::size_t i = keys.size(); i > 1; --i) {
      std::swap(keys[i - 1], keys[next() % i]);
    }
  }

 private:
  std::uint64_t state_ = 20261220;
};

struct Column {
  std::string name;
  std::string type;
  std::string prefix;  // values are prefix + number; "" for plain numbers
};

struct Relation {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<std::uint64_t>> rows;  // one number per column
};

// Joins `keys` with a running row number into rows of the given columns:
// the first column takes the key, every other one the row number.
Relation relation(const std::string& name, std::vector<Column> columns,
                  const std::vector<std::uint64_t>& keys) {
  Relation r{name, std::move(columns), {}};
  r.rows.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::vector<std::uint64_t> row(r.columns.size(), i);
    row[0] = keys[i];
    r.rows.push_back(row);
  }
  return r;
}

std::vector<std::uint64_t> shuffled_keys(Random& random, std::uint64_t count,
                                         int copies, std::uint64_t step = 1) {
  std::vector<std::uint64_t> keys;
  keys.reserve(count * static_cast<std::uint64_t>(copies));
  for (int c = 0; c < copies; ++c) {
    for (std::uint64_t k = 0; k < count; ++k) keys.push_back(k * step);
  }
  random.shuffle(keys);
  return keys;
}

void write_value(std::string& out, const Column& column, std::uint64_t n) {
  out += column.prefix;
  out += std::to_string(n);
}

void write_rows(std::string& out, const Relation& r, char separator) {
  for (const auto& row : r.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += separator;
      write_value(out, r.columns[c], row[c]);
    }
    out += '\n';
  }
}

void save(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file.flush()) {
    std::cerr << "generate: cannot write " << path << "\n";
    std::exit(1);
  }
}

void write_inputs(const std::string& folder,
                  const std::vector<Relation>& relations) {
  std::string query = "join(";
  for (std::size_t i = 0; i < relations.size(); ++i) {
    query += (i > 0 ? "," : "") + relations[i].name;
  }
  query += ")\n";
  for (const Relation& r : relations) {
    query += "\n" + r.name + "(";
    std::string csv;
    for (std::size_t c = 0; c < r.columns.size(); ++c) {
      query +=
          (c > 0 ? ", " : "") + r.columns[c].name + " " + r.columns[c].type;
      csv += (c > 0 ? "," : "") + r.columns[c].name;
    }
    query += ")\n";
    csv += '\n';
    write_rows(query, r, ',');
    write_rows(csv, r, ',');
    save(folder + "/" + r.name + ".csv", csv);
  }
  save(folder + "/query.txt", query);
}

// The scenarios; `n` is the row count of the left relation.
std::vector<Relation> scenario(const std::string& name, std::uint64_t n) {
  Random random;
  const Column k{"k", "int", ""};
  const Column a{"a", "int", ""};
  const Column b{"b", "int", ""};
  const Column s{"s", "char(20)", "name"};
  const Column t{"t", "char(20)", "title"};
  if (name == "one_to_one") {
    return {relation("L", {k, a, s}, shuffled_keys(random, n, 1)),
            relation("R", {k, b, t}, shuffled_keys(random, n, 1))};
  }
  if (name == "fan_out") {
    return {relation("L", {k, a, s}, shuffled_keys(random, n, 1)),
            relation("R", {k, b, t}, shuffled_keys(random, n, 4))};
  }
  if (name == "chain") {
    // A(a, x) joins B(a, b) on a, and the result joins C(b, y) on b.
    Relation ab = relation("B", {{"a", "int", ""}, {"b", "int", ""}},
                           shuffled_keys(random, n, 1));
    const std::vector<std::uint64_t> bs = shuffled_keys(random, n, 1);
    for (std::size_t i = 0; i < ab.rows.size(); ++i) ab.rows[i][1] = bs[i];
    return {relation("A", {{"a", "int", ""}, {"x", "int", ""}},
                     shuffled_keys(random, n, 1)),
            ab,
            relation("C", {{"b", "int", ""}, {"y", "int", ""}},
                     shuffled_keys(random, n, 1))};
  }
  if (name == "small_left") {
    // 1,000 left rows against 4n right rows, half of which match nothing:
    // a small relation named first.
    return {
        relation("L", {k, a, s}, shuffled_keys(random, 1000, 1)),
        relation("R", {k, b, t},
                 shuffled_keys(random, 2000, static_cast<int>(2 * n / 1000)))};
  }
  if (name == "two_keys") {
    // Both k and j are shared; j is k's row in another order.
    Relation l =
        relation("L", {k, {"j", "int", ""}, a}, shuffled_keys(random, n, 1));
    Relation r =
        relation("R", {k, {"j", "int", ""}, b}, shuffled_keys(random, n, 1));
    for (auto& row : l.rows) row[1] = row[0] % 1000;
    for (auto& row : r.rows) row[1] = row[0] % 1000;
    return {l, r};
  }
  if (name == "small_product") {
    const std::uint64_t side = 1000;
    return {relation("X", {{"x", "int", ""}}, shuffled_keys(random, side, 1)),
            relation("Y", {{"y", "int", ""}}, shuffled_keys(random, side, 1))};
  }
  if (name == "all_equal") {
    const std::vector<std::uint64_t> same(3000, 7);
    return {relation("L", {k, a}, same), relation("R", {k, b}, same)};
  }
  if (name == "colliding") {
    // Multiples of 2^20: a hash that is the number modulo a power of two
    // puts every key in the same bucket.
    return {relation("L", {k, a}, shuffled_keys(random, n, 1, 1 << 20)),
            relation("R", {k, b}, shuffled_keys(random, n, 1, 1 << 20))};
  }
  std::cerr << "generate: unknown scenario " << name << "\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::cerr << "usage: generate SCENARIO ROWS FOLDER\n"
                 "scenarios: one_to_one fan_out chain small_left two_keys "
                 "small_product all_equal colliding\n";
    return 2;
  }
  write_inputs(argv[3], scenario(argv[1], std::strtoull(argv[2], nullptr, 10)));
  return 0;
}
