// The query document: its reader and writer, and its joins evaluated left
// to right as the plan of the query (query/) says; each step's matches come
// from the engines of join/.
#include "algebra.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "join/join.h"
#include "join/plan.h"
#include "memory/pages.h"
#include "policy/policy.h"
#include "query/plan.h"
#include "rows/extent.h"
#include "rows/fill.h"
#include "scan/reporter.h"
#include "scan/text_buffer.h"
#include "table.h"
#include "tasks/tasks.h"
#include "utils.h"
#include "write/parallel_rows.h"

namespace {

// Reserves room for as many joined rows as there are left rows, a guess that
// saves copying the result as it grows. Untouched room costs no memory.
void reserve_for_one_match_each(Rows& result, const Rows& left_rows,
                                const Rows& right_rows, const JoinPlan& plan) {
  const std::size_t rows = left_rows.size();
  const std::size_t right_bytes =
      right_rows.empty() ? 0 : right_rows.text().size() / right_rows.size();
  result.reserve(rows, left_rows.value_count() + rows * plan.appended.size(),
                 left_rows.text().size() + rows * right_bytes);
}

// The engine that evaluates the join of `left_rows` and `right_rows` by
// `plan` fastest, built on the threads that `policy` gives.
std::unique_ptr<JoinEngine> engine_for(const Rows& left_rows,
                                       const Rows& right_rows,
                                       const JoinPlan& plan, RunPolicy policy) {
  return build_engine(
      choose_engine(left_rows.size(), right_rows.size(), policy), left_rows,
      right_rows, plan, policy);
}

// The ranges of `rows` left rows whose matches the threads of `policy`
// find, each on a thread of its own: one range unless the matches, as
// `engine` counts them, are enough to share out.
std::vector<RowRange> match_ranges(const JoinEngine& engine, std::size_t rows,
                                   RunPolicy policy) {
  if (!policy.shares_rows(engine.matches_before(rows))) {
    return {RowRange{0, rows}};
  }
  return split_by_matches(engine, rows, policy.pieces());
}

// The rows of the join of `left_rows` and `right_rows` by `plan`, found on
// the threads that `policy` gives: the rows of each range of left rows
// are counted, then written into the room made for them.
Rows joined_rows(const Rows& left_rows, const Rows& right_rows,
                 const JoinPlan& plan, RunPolicy policy) {
  const std::unique_ptr<JoinEngine> engine =
      engine_for(left_rows, right_rows, plan, policy);
  const std::vector<RowRange> ranges =
      match_ranges(*engine, left_rows.size(), policy);
  Rows result;
  if (ranges.size() == 1) {
    reserve_for_one_match_each(result, left_rows, right_rows, plan);
    produce_matches(*engine, left_rows, ranges[0], result);
    return result;
  }
  std::vector<Rows::Extent> extents(ranges.size());
  // Both passes give up the pages of the left rows' text behind them, and
  // the right rows' text is given up once the join is done.
  run_tasks(policy.threads, ranges.size(), [&](std::size_t i) {
    produce_matches(*engine, left_rows, ranges[i], extents[i]);
    let_go_of_text(left_rows.text_of(ranges[i].begin, ranges[i].end));
  });
  std::vector<Rows::Filler> fillers = result.make_room(extents);
  run_tasks(policy.threads, ranges.size(), [&](std::size_t i) {
    produce_matches(*engine, left_rows, ranges[i], fillers[i]);
    let_go_of_text(left_rows.text_of(ranges[i].begin, ranges[i].end));
  });
  let_go_of_text(right_rows.text());
  return result;
}

// The rows of a left fold of joins. They start as the first relation's
// own, read where they are, and are rows of their own from the first join
// on.
class JoinSoFar {
 public:
  explicit JoinSoFar(const Rows& first) : first_(&first) {}

  const Rows& rows() const { return first_ ? *first_ : own_; }

  // Joins `step`'s relation to the rows on the threads that `policy`
  // gives.
  void join(const PlanStep& step, RunPolicy policy) {
    own_ = joined_rows(rows(), step.right->rows, step.join, policy);
    first_ = nullptr;
  }

  // Returns the rows; rows of their own are moved out, so this is the last
  // use.
  Rows take() { return first_ ? *first_ : std::move(own_); }

 private:
  const Rows* first_;
  Rows own_;
};

// Joins the relations of the first `count` names of `plan`, at least one,
// from left to right, on the threads that `policy` gives.
JoinSoFar join_names(const QueryPlan& plan, std::size_t count,
                     RunPolicy policy = {}) {
  JoinSoFar so_far(plan.relations[0]->rows);
  for (std::size_t i = 1; i < count; ++i) {
    so_far.join(plan.steps[i - 1], policy);
  }
  return so_far;
}

// Reads the query line's names into `algebra`, telling the reporter of
// `text`, if there is one, where they lie.
void read_query_line(std::istream& in, Algebra& algebra,
                     const TextBuffer* text) {
  Reporter* reporter = text == nullptr ? nullptr : text->reporter();
  const std::size_t line_start = reporter != nullptr ? text->taken() : 0;
  std::string line;
  std::getline(in, line);
  const std::size_t lead = line.size() - trim_front(line).size();
  line = trim(line);
  // Where the byte at `i` of the trimmed line lies in the text.
  const auto at = [&](std::size_t i) { return line_start + lead + i; };
  if (line.compare(0, 4, "join") != 0) throw QueryLineError(line);
  if (reporter != nullptr) reporter->query_line(at(0), at(line.size()));
  // The byte after "join" is skipped whatever it is; every byte that is no
  // letter or digit ends a name, and a name that nothing ends is dropped.
  std::string name;
  std::size_t name_start = 5;
  for (std::size_t i = 5; i < line.size(); ++i) {
    const int c = static_cast<unsigned char>(line[i]);
    if (is_letter(c) || is_digit(c)) {
      name += line[i];
    } else {
      algebra.names.push_back(name);
      if (reporter != nullptr) reporter->query_name(at(name_start), at(i));
      name.clear();
      name_start = i + 1;
    }
  }
  if (reporter != nullptr && !name.empty()) {
    reporter->query_name_dropped(at(name_start), at(line.size()));
  }
}

// Reads the query line, then relation blocks until the input is exhausted,
// in place when `text`, the buffer of `in`, is not null, calling `read`, if
// given, as read_document() says.
std::istream& read_query(std::istream& in, Algebra& algebra, TextBuffer* text,
                         const std::function<void(const Algebra&)>& read) {
  read_query_line(in, algebra, text);
  if (read) read(algebra);
  while (!in.fail()) {
    // Stopping at the end of input lets a file end in blank lines.
    dropsp(in);
    if (in.fail()) break;
    Table table;
    read_head(in, table.head, text);
    read_rows(in, table.rows, text);
    algebra.tables.push_back(std::move(table));
    if (read) read(algebra);
  }
  return in;
}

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
  return joined_rows(left_rows, right_rows, plan_join(left, right),
                     RunPolicy{});
}

Table Algebra::table(std::string name) const {
  const std::size_t i = RelationIndex(tables).find(name);
  return i == kNoRelation ? Table() : tables[i];
}

QueryPlan Algebra::plan() const { return plan_query(names, tables); }

std::size_t Algebra::rows() const {
  std::size_t rows = 0;
  for (const Table& table : tables) rows += table.rows.size();
  return rows;
}

Table Algebra::execute() const {
  Table result;
  result.head.name = "result";
  if (names.empty()) return result;
  const QueryPlan plan = this->plan();
  result.head.header = plan.header;
  result.rows = join_names(plan, names.size()).take();
  return result;
}

void Algebra::write_result(std::ostream& out) const {
  ResultWriter(*this).write(out);
}

// The plan, the last join's left side (the joins before it), and once the
// header line is out, the last join's engine.
struct ResultWriter::Kept {
  Kept(const Algebra& algebra, RunPolicy policy)
      : plan(algebra.plan()),
        so_far(join_names(plan, plan.relations.size() - 1, policy)),
        last(plan.steps.back()),
        head{"result", plan.header} {}

  QueryPlan plan;
  JoinSoFar so_far;
  const PlanStep& last;
  TableHead head;
  std::unique_ptr<JoinEngine> engine;
};

ResultWriter::ResultWriter(const Algebra& algebra, RunPolicy policy)
    : algebra_(algebra), policy_(policy) {}

ResultWriter::ResultWriter(Algebra& algebra, RunPolicy policy,
                           bool gives_back_inputs)
    : algebra_(algebra),
      policy_(policy),
      giving_back_(gives_back_inputs ? &algebra : nullptr) {}

ResultWriter::~ResultWriter() = default;

void ResultWriter::build_engine() {
  kept_->engine = engine_for(kept_->so_far.rows(), kept_->last.right->rows,
                             kept_->last.join, policy_);
}

void ResultWriter::prepare() noexcept {
  if (algebra_.names.size() < 2 || kept_) return;
  try {
    kept_ = std::make_unique<Kept>(algebra_, policy_);
  } catch (...) {
    kept_failed_ = std::current_exception();
    return;
  }
  try {
    give_back_inputs();
    build_engine();
  } catch (...) {
    engine_failed_ = std::current_exception();
  }
  given_back_.reset();
}

// The relations of the joins before the last, but the last join's own
// and the first of only two, whose rows are the rows so far.
void ResultWriter::give_back_inputs() {
  if (giving_back_ == nullptr || algebra_.names.size() < 3) return;
  Algebra* const algebra = std::exchange(giving_back_, nullptr);
  const auto give_back = [this, algebra] {
    const QueryPlan& plan = kept_->plan;
    const std::size_t last = plan.indexes.back();
    for (std::size_t i = 0; i + 1 < plan.indexes.size(); ++i) {
      const std::size_t index = plan.indexes[i];
      if (index == kNoRelation || index == last) continue;
      algebra->tables[index].rows.give_back_index();
    }
  };
  if (policy_.works_beside(algebra_.rows())) {
    given_back_.emplace(give_back);
  } else {
    give_back();
  }
}

// The header line goes out before the last join's engine is built, so that
// a failure while building it leaves the same text behind as ever.
void ResultWriter::write(std::ostream& out) {
  if (algebra_.names.size() < 2) {
    out << algebra_.execute();
    return;
  }
  if (kept_failed_) std::rethrow_exception(std::exchange(kept_failed_, {}));
  if (!kept_) {
    kept_ = std::make_unique<Kept>(algebra_, policy_);
    give_back_inputs();
  }
  given_back_.reset();
  out << kept_->head << '\n';
  if (engine_failed_) {
    std::rethrow_exception(std::exchange(engine_failed_, {}));
  }
  const Rows& left_rows = kept_->so_far.rows();
  if (!kept_->engine) build_engine();
  write_rows_in_parallel(*kept_->engine, left_rows, out, policy_);
}

std::istream& operator>>(std::istream& in, Algebra& algebra) {
  return read_query(in, algebra, nullptr, {});
}

void read_document(std::shared_ptr<const SourceText> text, Algebra& algebra,
                   RunPolicy policy, Reporter* reporter,
                   const std::function<void(const Algebra&)>& read) {
  TextBuffer buffer(std::move(text), policy, reporter);
  std::istream in(&buffer);
  read_query(in, algebra, &buffer, read);
}

namespace {

EchoBlock query_line_block(const std::vector<std::string>& names) {
  EchoBlock block;
  block.line = "join(";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) block.line += ',';
    block.line += names[i];
  }
  block.line += ")\n\n";
  return block;
}

EchoBlock relation_block(const Table& table) {
  std::ostringstream head;
  head << table.head << '\n';
  EchoBlock block;
  block.line = head.str();
  block.rows = table.rows.text();
  block.relation = true;
  return block;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Algebra& algebra) {
  out << query_line_block(algebra.names);
  for (const Table& table : algebra.tables) out << relation_block(table);
  return out;
}

std::size_t echo_bytes(const Algebra& algebra, bool crlf) {
  // The query line and the empty line after it; a relation's head line,
  // a line a row, and the empty line after them.
  std::size_t line_ends = 2;
  std::size_t bytes = query_line_block(algebra.names).line.size();
  for (const Table& table : algebra.tables) {
    for (const std::string_view piece : relation_block(table).pieces()) {
      bytes += piece.size();
    }
    line_ends += table.rows.size() + 2;
  }
  return crlf ? bytes + line_ends : bytes;
}

EchoBlock last_echo_block(const Algebra& algebra) {
  return algebra.tables.empty() ? query_line_block(algebra.names)
                                : relation_block(algebra.tables.back());
}

std::ostream& operator<<(std::ostream& out, const EchoBlock& block) {
  for (const std::string_view piece : block.pieces()) {
    write_letting_go(out, piece, RunPolicy::kEchoStretch,
                     RunPolicy::kLetGoBytes);
  }
  return out << std::flush;
}
