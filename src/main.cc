// The driver: the arguments, the order of a run, and its exit statuses.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algebra.h"
#include "check/check.h"
#include "diagnostics.h"
#include "input/query_file.h"
#include "output/output_file.h"
#include "platform/platform.h"
#include "policy/policy.h"
#include "query/plan.h"
#include "records/record.h"
#include "scan/seen.h"
#include "sql/engine.h"
#include "sql/sql.h"
#include "table.h"
#include "tasks/beside.h"
#include "tasks/tasks.h"
#include "utils.h"
#include "write/echo_ahead.h"

namespace {

struct Location {
  std::size_t line;
  std::size_t column;
};

// Returns the 1-based line and byte column of `offset` in `text`.
Location locate(std::string_view text, std::size_t offset) {
  Location at{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

// The policy that the environment sets, or after reporting a thread count
// that is no whole number from 1 to 1024, false.
bool policy_or_report(RunPolicy& policy) {
  if (policy_from_environment(policy)) return true;
  std::cerr << bad_thread_count(std::getenv("NATJOIN_THREADS")) << std::endl;
  return false;
}

// Where and why a query file could not be read.
struct ReadError {
  std::size_t offset = 0;
  Location at{1, 1};
  std::string message;
  bool query_line = false;  // the first line is no query line
};

// Reads the query document from `text`, which the relations may keep their
// rows in, on the threads that `policy` gives, telling `reporter`
// what it sees if there is one. On malformed input sets `error` and
// returns false.
bool read_query_document(const std::shared_ptr<const SourceText>& text,
                         Algebra& algebra, ReadError& error,
                         RunPolicy policy = {}, Reporter* reporter = nullptr,
                         const std::function<void(const Algebra&)>& read = {}) {
  try {
    read_document(text, algebra, policy, reporter, read);
    return true;
  } catch (const QueryLineError& e) {
    error = ReadError{0, Location{1, 1},
                      query_line_problem(text->view(), e.message()), true};
  } catch (const FormatError& e) {
    error = ReadError{e.offset(), locate(text->view(), e.offset()), e.message(),
                      false};
  }
  return false;
}

// What is kept until the process ends, where it is still reachable.
struct KeptUntilExit {
  const Algebra* algebra = nullptr;
  const ResultWriter* result = nullptr;
} kept_until_exit;

// Keeps what a run is worked out from, its text, its document and its
// result, while it is written, then frees them on a thread of their own
// while the output file is closed and put in place, where the policy
// finds them large enough (see RunPolicy::works_beside()). Whatever is not
// freed so, as when the run fails, is kept until the process ends, which
// gives all its memory back at once: freeing a large run's rows and
// indexes piece by piece takes longer.
class KeptRun {
 public:
  KeptRun(std::shared_ptr<const SourceText> text,
          std::unique_ptr<Algebra> algebra,
          std::unique_ptr<ResultWriter> result, RunPolicy policy)
      : text_(std::move(text)),
        algebra_(std::move(algebra)),
        result_(std::move(result)),
        policy_(policy) {}
  KeptRun(const KeptRun&) = delete;
  KeptRun& operator=(const KeptRun&) = delete;

  const std::shared_ptr<const SourceText>& text() const { return text_; }
  Algebra& algebra() { return *algebra_; }
  ResultWriter& result() { return *result_; }
  const RunPolicy& policy() const { return policy_; }

  // The rows of the document read, which the policy weighs a thread
  // beside by, counted once: the relations that give back their index
  // keep their number, but are not to be asked while they do.
  std::size_t rows() {
    if (!rows_) rows_ = algebra_->rows();
    return *rows_;
  }

  // The last byte is written, and nothing reads them any more.
  void written() {
    if (!policy_.works_beside(rows())) return;
    ResultWriter* result = result_.release();
    Algebra* algebra = algebra_.release();
    freeing_.emplace([result, algebra, text = std::move(text_)]() mutable {
      delete result;
      delete algebra;
      text.reset();
    });
  }

  // Waits for the freeing; keeps what is not freed until the process ends.
  ~KeptRun() {
    freeing_.reset();
    kept_until_exit.algebra = algebra_.release();
    kept_until_exit.result = result_.release();
  }

 private:
  std::shared_ptr<const SourceText> text_;
  std::unique_ptr<Algebra> algebra_;
  std::unique_ptr<ResultWriter> result_;
  const RunPolicy policy_;
  std::optional<std::size_t> rows_;
  std::optional<Beside> freeing_;
};

// Writes the echo of the document of `run` to `out`; for a large
// document, the result is worked out on a thread of its own meanwhile.
void write_echo(std::ostream& out, KeptRun& run) {
  if (run.policy().works_beside(run.rows())) {
    const Beside preparing([&run] { run.result().prepare(); });
    out << run.algebra();
  } else {
    out << run.algebra();
  }
}

// Writes the echo of the document, then the join result.
void write_run(std::ostream& out, KeptRun& run) {
  write_echo(out, run);
  run.result().write(out);
  out << std::flush;
}

// Thrown when the query file no longer holds the text the run read.
struct QueryFileChanged {};

// Whether the start of the query file already shows that its first line is
// no query line, as the reader itself judges it; then `message` says why. A
// first line cut short by the end of `start` counts only when a further
// byte would not change the message.
bool refuses_first_line(std::string_view start, bool whole,
                        std::string& message) {
  const auto refused = [start](const std::string& line, std::string& why) {
    Algebra algebra;
    std::istringstream in(line);
    try {
      in >> algebra;
    } catch (const QueryLineError& e) {
      why = query_line_problem(start, e.message());
      return true;
    } catch (const FormatError&) {
    }
    return false;
  };
  const std::size_t line_end = start.find('\n');
  const std::string line(start.substr(0, line_end));
  if (start.empty() || !refused(line, message)) return false;
  std::string longer;
  return line_end != std::string_view::npos || whole ||
         (refused(line + 'x', longer) && longer == message);
}

// What opening the query file of --check, --explain or --sql gives: its
// text, shared with the relations that keep their rows in it; or, when
// its first line is no query line, why (told before the rest is read, as
// a run tells it); or why it cannot be read.
struct OpenedQuery {
  std::shared_ptr<const SourceText> text;
  std::string refusal;
  std::string refused_start;  // the start of a refused file, as it was read
  std::string error;
};

OpenedQuery open_query(const std::string& path, RunPolicy policy) {
  QueryReader query(path, "", policy);
  OpenedQuery opened;
  const std::string_view start = query.start();
  if (refuses_first_line(start, query.start_is_whole(), opened.refusal)) {
    opened.refused_start = std::string(start);
    return opened;
  }
  QueryFile file = query.read();
  opened.text = std::move(file.text);
  opened.error = std::move(file.error);
  return opened;
}

// The text of the query file at `path`, opened as open_query() opens it,
// or null after reporting to `report` why it cannot be read.
std::shared_ptr<const SourceText> query_text(const std::string& path,
                                             RunPolicy policy,
                                             std::ostream& report) {
  OpenedQuery opened = open_query(path, policy);
  if (!opened.refusal.empty()) {
    report << located(path, 1, 1, opened.refusal) << std::endl;
  } else if (!opened.text) {
    report << cannot_open_query_file(path, opened.error) << std::endl;
  }
  return std::move(opened.text);
}

// The text of the query file `query`, whose first line is judged before the
// rest is read; the text lives on only as long as relations keep rows in
// it. On failure reports why to the standard error stream and returns
// null.
std::shared_ptr<const SourceText> open_document(QueryReader& query,
                                                const std::string& path) {
  std::string problem;
  if (refuses_first_line(query.start(), query.start_is_whole(), problem)) {
    std::cerr << located(path, 1, 1, problem) << std::endl;
    return nullptr;
  }
  QueryFile file = query.read();
  if (!file.text) {
    std::cerr << cannot_open_query_file(path, file.error) << std::endl;
  }
  return std::move(file.text);
}

// Reads the query document from `text` into `algebra`, calling `read` as
// read_document() does; on failure reports why to the standard error
// stream and returns false.
bool read_or_report(const std::shared_ptr<const SourceText>& text,
                    const std::string& path, Algebra& algebra, RunPolicy policy,
                    const std::function<void(const Algebra&)>& read = {}) {
  ReadError error;
  if (read_query_document(text, algebra, error, policy, nullptr, read)) {
    return true;
  }
  std::cerr << located(path, error.at.line, error.at.column, error.message)
            << std::endl;
  return false;
}

// Thrown when the query document cannot be read.
struct DocumentUnreadable {};

// Reads the query document of `run` from its text while its echo goes to
// `out` on a thread of its own (the text itself from the start, for as far
// as it is its own echo, then a relation at a time as each is read), and
// works out its result. A document that cannot be read throws
// DocumentUnreadable, after reporting why.
void read_echoing(std::ostream& out, const std::string& query_path,
                  KeptRun& run) {
  EchoAhead echo(out, run.text()->view(), !output_line_ends_translated(),
                 run.policy().echo_stretch(), run.policy().let_go_bytes());
  if (!read_or_report(run.text(), query_path, run.algebra(), run.policy(),
                      [&echo](const Algebra& algebra) {
                        echo.read(last_echo_block(algebra));
                      })) {
    throw DocumentUnreadable{};
  }
  run.result().prepare();
  echo.finish();
}

// Writes the run to the output file at `path`, once the query file is
// known to hold still the text it was worked out from; returns 0 on
// success, otherwise the errno of the failure (or -1 when the system gave
// none). With `echo_while_reading`, the document is read while its echo is
// written (read_echoing()); the output file is then opened before the
// document is read, which only a run whose standard error is discarded and
// whose output is written aside may do, as nobody can tell. A document
// that cannot be read leaves the output as it was.
int write_output(const std::string& query_path, const std::string& path,
                 KeptRun& run, QueryReader& query, bool echo_while_reading) {
  return write_output_file(
      path,
      [&](std::ostream& out) {
        if (echo_while_reading) {
          read_echoing(out, query_path, run);
        } else {
          write_echo(out, run);
        }
        run.result().write(out);
        out << std::flush;
        if (!query.unchanged()) throw QueryFileChanged{};
        run.written();
      },
      run.policy());
}

// Exit statuses of natjoin --check and --explain.
constexpr int kNothingFound = 0;
constexpr int kWarningsFound = 1;
constexpr int kCannotRun = 2;

// What a read error of the query document is, as a record.
Record read_error_record(const ReadError& error) {
  return finding(error.offset,
                 error.query_line ? "not_a_query" : "format_error",
                 error.message, Record::Kind::kError);
}

// Reports to `out`, in `format`, that the query file at `path` cannot be
// opened, for `reason`.
void report_cannot_open(std::ostream& out, RecordFormat format,
                        const std::string& path, const std::string& reason) {
  const std::string message = cannot_open_query_file(path, reason);
  if (format == RecordFormat::kText) {
    out << message << std::endl;
    return;
  }
  RecordPrinter(out, format, path, {})
      .add(finding(kNoOffset, "cannot_open", message, Record::Kind::kError));
  out << std::flush;
}

// What natjoin --check and --explain read: the document, what its readers
// reported, and its text; or, when it cannot be read, why.
struct Reading {
  std::shared_ptr<const SourceText> text;
  Algebra algebra;
  Seen seen;
  bool read = false;
  ReadError error;
};

// Reads the query file at `path` as a run does, keeping what its readers
// report; false after reporting to the standard output stream, in
// `format`, that its first line is no query line or that it cannot be
// opened.
bool read_for_report(const std::string& path, RunPolicy policy,
                     RecordFormat format, Reading& reading) {
  OpenedQuery opened = open_query(path, policy);
  if (!opened.refusal.empty()) {
    RecordPrinter printer(std::cout, format, path, {});
    for (const Record& record :
         judge_refused(opened.refused_start, opened.refusal)) {
      printer.add(record);
    }
    std::cout << std::flush;
    return false;
  }
  if (!opened.text) {
    report_cannot_open(std::cout, format, path, opened.error);
    return false;
  }
  reading.text = std::move(opened.text);
  reading.read = read_query_document(reading.text, reading.algebra,
                                     reading.error, policy, &reading.seen);
  return true;
}

// natjoin --check: what the file means where it may not be what was meant,
// one finding a line on the standard output stream, then the read error
// that keeps it from being run, if any.
int check(const std::string& path, RecordFormat format, RunPolicy policy) {
  Reading reading;
  if (!read_for_report(path, policy, format, reading)) return kCannotRun;
  RecordPrinter printer(std::cout, format, path, reading.text->view());
  if (!reading.read && reading.error.query_line) {
    for (const Record& record :
         judge_refused(reading.text->view(), reading.error.message)) {
      printer.add(record);
    }
    std::cout << std::flush;
    return kCannotRun;
  }
  if (!reading.read) {
    for (const Record& record :
         judge_failed_read(reading.text->view(), reading.algebra, reading.seen,
                           reading.error.offset)) {
      printer.add(record);
    }
    printer.add(read_error_record(reading.error));
    std::cout << std::flush;
    return kCannotRun;
  }
  const QueryPlan plan = reading.algebra.plan();
  const QuerySizes sizes = count_sizes(plan, policy);
  bool warned = false;
  for (const Record& record : judge(reading.text->view(), reading.algebra,
                                    reading.seen, plan, sizes, policy)) {
    warned = warned || is_warning(record);
    printer.add(record);
  }
  std::cout << std::flush;
  return warned ? kWarningsFound : kNothingFound;
}

// The facts of a query read without error: each relation of its query
// line, each step and the result, in join order.
std::vector<Record> facts(const Algebra& algebra, const Seen& seen,
                          const QueryPlan& plan, const QuerySizes& sizes) {
  std::vector<Record> records;
  for (std::size_t i = 0; i < plan.relations.size(); ++i) {
    Record relation;
    relation.kind = Record::Kind::kRelation;
    relation.code = "relation";
    relation.position = i + 1;
    relation.name = algebra.names[i];
    relation.found = plan.indexes[i] != kNoRelation;
    if (relation.found && plan.indexes[i] < seen.blocks.size()) {
      relation.offset = seen.blocks[plan.indexes[i]].begin;
    }
    relation.attributes = plan.relations[i]->head.header.size();
    relation.rows.rows = Count(plan.relations[i]->rows.size());
    records.push_back(std::move(relation));
  }
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const PlanStep& step = plan.steps[i];
    Record record;
    record.kind = Record::Kind::kStep;
    record.code = step.product ? "product" : "step";
    record.position = i + 1;
    record.name = algebra.names[step.position];
    if (step.relation != kNoRelation && step.relation < seen.blocks.size()) {
      record.offset = seen.blocks[step.relation].begin;
    }
    record.pairs = step.pairs;
    record.near_misses = step.near_misses;
    record.product = step.product;
    record.found = step.relation != kNoRelation;
    record.rows = sizes.steps[i];
    records.push_back(std::move(record));
  }
  Record result;
  result.kind = Record::Kind::kResult;
  result.code = "result";
  result.header = plan.header;
  result.rows = sizes.result;
  result.output_offset = echo_bytes(algebra, output_line_ends_translated());
  records.push_back(std::move(result));
  return records;
}

// natjoin --explain: the plan of the query and the size of every step, on
// the standard output stream.
int explain(const std::string& path, RecordFormat format, RunPolicy policy) {
  Reading reading;
  if (!read_for_report(path, policy, format, reading)) return kCannotRun;
  RecordPrinter printer(std::cout, format, path, reading.text->view());
  if (!reading.read) {
    printer.add(read_error_record(reading.error));
    std::cout << std::flush;
    return kCannotRun;
  }
  const QueryPlan plan = reading.algebra.plan();
  const QuerySizes sizes = count_sizes(plan, policy);
  for (const Record& record :
       facts(reading.algebra, reading.seen, plan, sizes)) {
    printer.add(record);
  }
  std::cout << std::flush;
  return 0;
}

// Reports, after what was written, that a --check or --explain failed.
void report_failure(RecordFormat format, const std::string& path,
                    const char* code, const std::string& message) {
  std::cout << std::flush;
  RecordPrinter(std::cout, format, path, {})
      .add(finding(kNoOffset, code, message, Record::Kind::kError));
  std::cout << std::flush;
}

// Runs natjoin --check or --explain, `mode`, on the file at `path`:
// one that runs out of memory or fails reports an error, as a file that
// cannot be run.
int report(int (*mode)(const std::string&, RecordFormat, RunPolicy),
           const std::string& path, RecordFormat format) {
  RunPolicy policy;
  if (!policy_or_report(policy)) return kCannotRun;
  try {
    return mode(path, format, policy);
  } catch (const std::bad_alloc&) {
    report_failure(format, path, "out_of_memory", kCheckOutOfMemory);
  } catch (const std::exception& e) {
    report_failure(format, path, "failed", run_failure(e.what()));
  }
  return kCannotRun;
}

// Exit statuses of natjoin --sql, beside 0 for the files written.
constexpr int kSqlFailed = 1;
constexpr int kSqlRefused = 2;

// natjoin --sql: the files that give the join on an SQL engine, written
// into `dir`; their paths one a line on the standard output stream, each
// escaped as messages show paths, so that a line feed in one does not
// make two lines of it.
int sql(const std::string& path, const std::string& dir,
        const SqlTarget& target) {
  RunPolicy policy;
  if (!policy_or_report(policy)) return kSqlFailed;
  const std::shared_ptr<const SourceText> text =
      query_text(path, policy, std::cerr);
  if (!text) return kSqlFailed;
  SqlTranslation translation;
  KeptRun kept(text, std::make_unique<Algebra>(), nullptr, policy);
  ReadError error;
  if (!read_query_document(text, kept.algebra(), error, policy,
                           &translation.reporter())) {
    std::cerr << located(path, error.at.line, error.at.column, error.message)
              << std::endl;
    return kSqlFailed;
  }
  const SqlTranslation::Outcome outcome =
      translation.write(kept.algebra(), path, dir, target);
  if (outcome.kind == SqlTranslation::Outcome::Kind::kWritten) {
    for (const std::string& written : outcome.paths) {
      std::cout << escaped(written) << '\n';
    }
    std::cout << std::flush;
    return 0;
  }
  if (outcome.offset == kNoOffset) {
    std::cerr << outcome.message << std::endl;
  } else {
    const Location at = locate(text->view(), outcome.offset);
    std::cerr << located(path, at.line, at.column, outcome.message)
              << std::endl;
  }
  return outcome.kind == SqlTranslation::Outcome::Kind::kRefused ? kSqlRefused
                                                                 : kSqlFailed;
}

// natjoin --sql [--engine=ENGINE] QUERY_FILE DIR, the option before,
// between or after the paths, as GNU tools take them; "--" ends the
// options, and every other argument is a path.
int sql(const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  std::optional<SqlTarget> target = SqlTarget{};
  bool options = true;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      options = false;
    } else if (options && argument.compare(0, 9, "--engine=") == 0) {
      target = sql_target(argument.substr(9));
      if (!target) {
        std::cerr << unknown_engine(argument.substr(9)) << std::endl;
        return kSqlFailed;
      }
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.size() != 2) {
    std::cerr << kSqlUsage << std::endl;
    return kSqlFailed;
  }
  return sql(paths[0], paths[1], *target);
}

int run(const std::string& query_path, const std::string& output_path) {
  RunPolicy policy;
  if (!policy_or_report(policy)) return 1;
  // Should the file be cut short under its mapping, the run ends with this
  // line, which starts a line of its own amid the standard error's text.
  static const std::string changed = query_file_changed(query_path) + '\n';
  static const std::string changed_amid_text = '\n' + changed;
  set_cut_short_line(changed.c_str());
  QueryReader query(query_path, output_path, policy);
  std::shared_ptr<const SourceText> text = open_document(query, query_path);
  if (!text) return 1;
  auto algebra = std::make_unique<Algebra>();
  // Nothing but the run reads its document: the relations that only the
  // joins before the last read give back their index once those are done.
  auto result = std::make_unique<ResultWriter>(*algebra, policy, true);
  KeptRun kept(std::move(text), std::move(algebra), std::move(result), policy);
  // The stages: the document read, its text written to standard error,
  // then to the output file. Text for the null device is not worked out:
  // it would go nowhere.
  const bool discarded = Platform::current().standard_error_discarded();
  const bool echo_while_reading = policy.echoes_while_reading(
      kept.text()->size(), discarded, output_written_aside(output_path));
  if (!echo_while_reading) {
    if (!read_or_report(kept.text(), query_path, kept.algebra(), policy)) {
      return 1;
    }
    if (!discarded) {
      set_cut_short_line(changed_amid_text.c_str());
      write_run(std::cerr, kept);
      set_cut_short_line(changed.c_str());
    }
  }
  int error = 0;
  try {
    error =
        write_output(query_path, output_path, kept, query, echo_while_reading);
  } catch (const DocumentUnreadable&) {
    return 1;
  } catch (const QueryFileChanged&) {
    std::cerr << changed << std::flush;
    return 1;
  }
  if (error != 0) {
    std::cerr << cannot_write_output_file(output_path, reason(error))
              << std::endl;
    return 1;
  }
  Platform::current().pause_after_run();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Unbuffered, the error stream would cost a system call per value; it is
  // flushed at the end of each block instead.
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
  std::cerr.unsetf(std::ios::unitbuf);
  std::cerr.tie(nullptr);
  Platform::current().survive_failed_writes();

  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << usage_text() << std::flush;
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::cout << version_text(NATJOIN_VERSION) << std::endl;
    return 0;
  }
  if (argc <= 2) {
    std::cerr << kMissingArguments << std::endl;
    return -1;
  }
  try {
    if (first == "--check" || first == "--explain") {
      const auto mode = first == "--check" ? check : explain;
      if (argc == 3) return report(mode, argv[2], RecordFormat::kText);
      const std::string option = argv[2];
      if (argc == 4 && option.compare(0, 9, "--format=") == 0) {
        const std::string format = option.substr(9);
        if (format == "text") return report(mode, argv[3], RecordFormat::kText);
        if (format == "json") return report(mode, argv[3], RecordFormat::kJson);
        std::cerr << unknown_format(format) << std::endl;
        return kCannotRun;
      }
    }
    if (first == "--sql") {
      return sql(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (first.compare(0, 9, "--engine=") == 0 &&
        std::string(argv[2]) == "--sql") {
      std::vector<std::string> arguments(argv + 3, argv + argc);
      arguments.insert(arguments.begin(), first);
      return sql(arguments);
    }
    return run(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    std::cerr << kOutOfMemory << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << run_failure(e.what()) << std::endl;
    return 1;
  }
}
