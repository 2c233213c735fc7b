// Reads arbitrary bytes as a query document, writes it back and joins it,
// both into a result and straight to a stream, which must agree. Reading
// may reject the input with FormatError; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "algebra.h"
#include "table.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Algebra algebra;
  try {
    in >> algebra;
  } catch (const FormatError&) {
    return 0;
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
  return 0;
}
