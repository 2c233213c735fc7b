// Writes a relation from the domain in which the text format is faithful and
// reads it back: names of letters, at least one attribute, values of letters,
// digits and apostrophes, and no row that would write an empty line.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "table.h"

namespace {

std::string draw(FuzzedDataProvider& in, const std::string& alphabet,
                 std::size_t min_size) {
  std::string s(in.ConsumeIntegralInRange<std::size_t>(min_size, 8), ' ');
  for (char& c : s)
    c = alphabet[in.ConsumeIntegralInRange<std::size_t>(0,
                                                        alphabet.size() - 1)];
  return s;
}

const std::string kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const std::string kDigits = "0123456789";

// A type as the reader takes it: letters, digits and "(", closed by one ")"
// when it holds a "(".
std::string draw_type(FuzzedDataProvider& in) {
  std::string type = draw(in, kLetters + kDigits + "(", 0);
  if (type.find('(') != std::string::npos) type += ')';
  return type;
}

Table draw_table(FuzzedDataProvider& in) {
  Table t;
  t.head.name = draw(in, kLetters, 0);
  t.head.header.resize(in.ConsumeIntegralInRange<std::size_t>(1, 4));
  for (Attribute& a : t.head.header) {
    a.name = draw(in, kLetters, 1);
    a.type = draw_type(in);
  }
  const std::size_t rows = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < rows; ++i) {
    Row row(in.ConsumeIntegralInRange<std::size_t>(1, 4));
    for (std::string& value : row)
      value = draw(in, kLetters + kDigits + "'", 0);
    if (row.size() == 1 && row[0].empty()) row[0] = "x";
    t.rows.push_back(row);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Table written = draw_table(in);
  std::ostringstream out;
  out << written;
  std::istringstream back_in(out.str());
  Table read;
  back_in >> read;
  if (read.head.name != written.head.name ||
      read.head.header != written.head.header || read.rows != written.rows) {
    std::abort();
  }
  return 0;
}
