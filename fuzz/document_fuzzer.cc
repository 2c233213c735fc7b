// Reads arbitrary bytes as a query document, from a string stream and in
// place from memory, by one thread and by several, which must all agree,
// writes it back and joins it, both into a result and straight to a stream
// by one thread and by several, which must agree too. Reading may reject
// the input with FormatError; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "algebra.h"
#include "check/check.h"
#include "table.h"
#include "tasks/tasks.h"

namespace {

// Products of big relations are slow by nature, not a fault; such inputs are
// only read and written.
bool small_result(const Algebra& algebra) {
  double bound = 1;
  for (const std::string& name : algebra.names) {
    const Table t = algebra.table(name);
    bound *= t.rows.empty() ? 1.0 : static_cast<double>(t.rows.size());
  }
  return bound <= 1e4;
}

// Reads `text` as the tool does, in place, on the threads that
// `parallelism` gives; false when it is rejected.
bool read_in_place(const std::string& text, Algebra& algebra,
                   Parallelism parallelism = {}) {
  TextBuffer buffer(owned_text(text), parallelism);
  std::istream in(&buffer);
  try {
    in >> algebra;
  } catch (const FormatError&) {
    return false;
  }
  return true;
}

bool same_relations(const Algebra& a, const Algebra& b) {
  if (a.names != b.names || a.tables.size() != b.tables.size()) return false;
  for (std::size_t i = 0; i < a.tables.size(); ++i) {
    const Table& s = a.tables[i];
    const Table& t = b.tables[i];
    if (s.head.name != t.head.name || s.head.header != t.head.header ||
        s.rows != t.rows) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  Algebra algebra;
  bool accepted = true;
  try {
    in >> algebra;
  } catch (const FormatError&) {
    accepted = false;
  }
  Algebra in_place;
  if (read_in_place(text, in_place) != accepted) std::abort();
  // Blocks read in pieces by three threads, however small.
  Algebra in_pieces;
  if (read_in_place(text, in_pieces, Parallelism{3, true}) != accepted) {
    std::abort();
  }
  if (!accepted) {
    // The check of a file that does not read must not fail itself.
    check_failed_read(text, text.size() / 2);
    return 0;
  }
  if (!same_relations(algebra, in_place)) std::abort();
  if (!same_relations(algebra, in_pieces)) std::abort();
  // Every finding of a check points into the file.
  for (const Finding& finding : check_document(text, in_place)) {
    if (finding.offset > text.size()) std::abort();
  }
  std::ostringstream out;
  out << algebra;
  if (!small_result(algebra)) return 0;
  // Writing the result as it is found must give what the table writer
  // gives for the result that execute returns.
  std::ostringstream executed;
  executed << algebra.execute();
  std::ostringstream written;
  algebra.write_result(written);
  if (executed.str() != written.str()) std::abort();
  std::ostringstream threaded;
  ResultWriter(algebra, Parallelism{3, true}).write(threaded);
  if (executed.str() != threaded.str()) std::abort();
  return 0;
}
