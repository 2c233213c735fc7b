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
#include <utility>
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

// The rows are held row after row, one number a column, so that 100M rows
// a side fit in memory (8 bytes a value, where a vector a row took 64
// bytes a row and more).
struct Relation {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::uint64_t> values;

  std::size_t rows() const { return values.size() / columns.size(); }
  std::uint64_t& at(std::size_t row, std::size_t column) {
    return values[row * columns.size() + column];
  }
  std::uint64_t at(std::size_t row, std::size_t column) const {
    return values[row * columns.size() + column];
  }
};

// Joins `keys` with a running row number into rows of the given columns:
// the first column takes the key, every other one the row number.
Relation relation(const std::string& name, std::vector<Column> columns,
                  const std::vector<std::uint64_t>& keys) {
  Relation r{name, std::move(columns), {}};
  r.values.resize(keys.size() * r.columns.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    r.at(i, 0) = keys[i];
    for (std::size_t c = 1; c < r.columns.size(); ++c) r.at(i, c) = i;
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

// A file written a megabyte at a time, which ends the program when it
// cannot be written.
class Output {
 public:
  explicit Output(const std::string& path)
      : path_(path), file_(path, std::ios::binary) {}
  ~Output() {
    flush();
    if (!file_.flush()) fail();
  }

  std::string& text() { return text_; }
  void flush_when_full() {
    if (text_.size() >= (std::size_t{1} << 20)) flush();
  }

 private:
  void flush() {
    file_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    if (!file_) fail();
    text_.clear();
  }
  void fail() const {
    std::cerr << "generate: cannot write " << path_ << "\n";
    std::exit(1);
  }

  std::string path_;
  std::ofstream file_;
  std::string text_;
};

void write_rows(Output& out, const Relation& r, char separator) {
  for (std::size_t i = 0; i < r.rows(); ++i) {
    for (std::size_t c = 0; c < r.columns.size(); ++c) {
      if (c > 0) out.text() += separator;
      write_value(out.text(), r.columns[c], r.at(i, c));
    }
    out.text() += '\n';
    out.flush_when_full();
  }
}

void write_inputs(const std::string& folder,
                  const std::vector<Relation>& relations) {
  Output query(folder + "/query.txt");
  query.text() += "join(";
  for (std::size_t i = 0; i < relations.size(); ++i) {
    query.text() += (i > 0 ? "," : "") + relations[i].name;
  }
  query.text() += ")\n";
  for (const Relation& r : relations) {
    query.text() += "\n" + r.name + "(";
    Output csv(folder + "/" + r.name + ".csv");
    for (std::size_t c = 0; c < r.columns.size(); ++c) {
      query.text() +=
          (c > 0 ? ", " : "") + r.columns[c].name + " " + r.columns[c].type;
      csv.text() += (c > 0 ? "," : "") + r.columns[c].name;
    }
    query.text() += ")\n";
    csv.text() += '\n';
    write_rows(query, r, ',');
    write_rows(csv, r, ',');
  }
}

// The relations of a scenario, moved in rather than copied, which would
// hold twice their rows at once.
std::vector<Relation> all(Relation a, Relation b) {
  std::vector<Relation> relations;
  relations.push_back(std::move(a));
  relations.push_back(std::move(b));
  return relations;
}

std::vector<Relation> all(Relation a, Relation b, Relation c) {
  std::vector<Relation> relations = all(std::move(a), std::move(b));
  relations.push_back(std::move(c));
  return relations;
}

// The scenarios; `n` is the row count of the left relation.
std::vector<Relation> scenario(const std::string& name, std::uint64_t n) {
  Random random;
  const Column k{"k", "int", ""};
  const Column a{"a", "int", ""};
  const Column b{"b", "int", ""};
  const Column s{"s", "char(20)", "name"};
  const Column t{"t", "char(20)", "title"};
  // Each relation is made in order, the left one first, since they draw
  // from one sequence of random numbers.
  if (name == "one_to_one") {
    Relation l = relation("L", {k, a, s}, shuffled_keys(random, n, 1));
    Relation r = relation("R", {k, b, t}, shuffled_keys(random, n, 1));
    return all(std::move(l), std::move(r));
  }
  if (name == "fan_out") {
    Relation l = relation("L", {k, a, s}, shuffled_keys(random, n, 1));
    Relation r = relation("R", {k, b, t}, shuffled_keys(random, n, 4));
    return all(std::move(l), std::move(r));
  }
  if (name == "chain") {
    // A(a, x) joins B(a, b) on a, and the result joins C(b, y) on b.
    Relation ab = relation("B", {{"a", "int", ""}, {"b", "int", ""}},
                           shuffled_keys(random, n, 1));
    const std::vector<std::uint64_t> bs = shuffled_keys(random, n, 1);
    for (std::size_t i = 0; i < ab.rows(); ++i) ab.at(i, 1) = bs[i];
    Relation ax = relation("A", {{"a", "int", ""}, {"x", "int", ""}},
                           shuffled_keys(random, n, 1));
    Relation by = relation("C", {{"b", "int", ""}, {"y", "int", ""}},
                           shuffled_keys(random, n, 1));
    return all(std::move(ax), std::move(ab), std::move(by));
  }
  if (name == "small_left") {
    // 1,000 left rows against 4n right rows, half of which match nothing:
    // a small relation named first.
    Relation l = relation("L", {k, a, s}, shuffled_keys(random, 1000, 1));
    Relation r =
        relation("R", {k, b, t},
                 shuffled_keys(random, 2000, static_cast<int>(2 * n / 1000)));
    return all(std::move(l), std::move(r));
  }
  if (name == "two_keys") {
    // Both k and j are shared; j is k's row in another order.
    Relation l =
        relation("L", {k, {"j", "int", ""}, a}, shuffled_keys(random, n, 1));
    Relation r =
        relation("R", {k, {"j", "int", ""}, b}, shuffled_keys(random, n, 1));
    for (std::size_t i = 0; i < l.rows(); ++i) l.at(i, 1) = l.at(i, 0) % 1000;
    for (std::size_t i = 0; i < r.rows(); ++i) r.at(i, 1) = r.at(i, 0) % 1000;
    return all(std::move(l), std::move(r));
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
    Relation l = relation("L", {k, a}, shuffled_keys(random, n, 1, 1 << 20));
    Relation r = relation("R", {k, b}, shuffled_keys(random, n, 1, 1 << 20));
    return all(std::move(l), std::move(r));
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
