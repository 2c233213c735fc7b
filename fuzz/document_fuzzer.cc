// Reads arbitrary bytes as a query document, from a string stream and in
// place from memory, by one thread and by several, which must all agree,
// writes it back and joins it, both into a result and straight to a stream
// by one thread and by several, which must agree too. Reading may reject
// the input with FormatError; nothing else may happen. A check of it must
// point only at places that the readers reported.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <istream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algebra.h"
#include "check/check.h"
#include "policy/policy.h"
#include "query/plan.h"
#include "records/record.h"
#include "scan/reporter.h"
#include "scan/seen.h"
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
// `policy` gives; false when it is rejected.
bool read_in_place(const std::string& text, Algebra& algebra,
                   RunPolicy policy = {}) {
  try {
    read_document(owned_text(text), algebra, policy);
  } catch (const QueryLineError&) {
    return false;
  } catch (const FormatError& e) {
    // A format error met in place knows where it is.
    if (e.offset() > text.size()) std::abort();
    return false;
  }
  return true;
}

// Hands on what the readers report to the recorder, and keeps
// every place they name.
class Places : public Reporter {
 public:
  explicit Places(Reporter& on) : on_(on) {}

  void query_line(std::size_t begin, std::size_t end) override {
    // The byte after "join" is the one place told by the line's start.
    keep({begin + 4, end});
    on_.query_line(begin, end);
  }
  void query_name(std::size_t start, std::size_t ender) override {
    keep({start, ender});
    on_.query_name(start, ender);
  }
  void query_name_dropped(std::size_t start, std::size_t end) override {
    keep({start, end});
    on_.query_name_dropped(start, end);
  }
  void block(std::size_t begin) override {
    keep({begin});
    on_.block(begin);
  }
  void attribute(std::size_t name_begin, std::size_t ender) override {
    keep({name_begin, ender});
    on_.attribute(name_begin, ender);
  }
  void head_closed(std::size_t at) override {
    keep({at});
    on_.head_closed(at);
  }
  void rows(std::vector<RowPlace> rows) override {
    for (const RowPlace& row : rows) keep({row.begin, row.end, row.odd_end});
    on_.rows(std::move(rows));
  }
  void rows_end(std::size_t at) override {
    keep({at});
    on_.rows_end(at);
  }

  bool named(std::size_t offset) const { return kept_.count(offset) > 0; }

 private:
  void keep(std::initializer_list<std::size_t> places) {
    kept_.insert(places.begin(), places.end());
  }

  Reporter& on_;
  std::set<std::size_t> kept_;
};

// Checks `text` as natjoin --check does; every finding must point at a
// place that the readers reported.
void check(const std::string& text) {
  Seen seen;
  Places places(seen);
  Algebra algebra;
  std::vector<Record> findings;
  try {
    read_document(owned_text(text), algebra, RunPolicy{3, true}, &places);
    const QueryPlan plan = algebra.plan();
    findings =
        judge(text, algebra, seen, plan, count_sizes(plan, RunPolicy{3, true}));
  } catch (const FormatError& e) {
    findings = judge_failed_read(text, algebra, seen, e.offset());
  }
  for (const Record& finding : findings) {
    if (!places.named(finding.offset)) std::abort();
  }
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
  // Blocks read in pieces by three threads, however small, and so on the
  // paths of large work.
  const RunPolicy threads{3, true};
  const RunPolicy large{3, true, true};
  Algebra in_pieces;
  if (read_in_place(text, in_pieces, threads) != accepted) std::abort();
  Algebra on_large_paths;
  if (read_in_place(text, on_large_paths, large) != accepted) std::abort();
  if (small_result(algebra) || !accepted) check(text);
  if (!accepted) return 0;
  if (!same_relations(algebra, in_place)) std::abort();
  if (!same_relations(algebra, in_pieces)) std::abort();
  if (!same_relations(algebra, on_large_paths)) std::abort();
  std::ostringstream out;
  out << algebra;
  if (!small_result(algebra)) return 0;
  // Writing the result as it is found must give what the table writer
  // gives for the result that execute returns.
  const Table result = algebra.execute();
  // The count of the result's rows, made without making them, must be
  // theirs.
  const QuerySizes sizes = count_sizes(algebra.plan(), threads);
  if (sizes.result.at_least ||
      !(sizes.result.rows == Count(result.rows.size()))) {
    std::abort();
  }
  std::ostringstream executed;
  executed << result;
  std::ostringstream written;
  algebra.write_result(written);
  if (executed.str() != written.str()) std::abort();
  for (const RunPolicy& policy : {threads, large}) {
    std::ostringstream threaded;
    ResultWriter(algebra, policy).write(threaded);
    if (executed.str() != threaded.str()) std::abort();
  }
  return 0;
}
