// The driver: the arguments, the order of a run, and its exit statuses.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "algebra.h"
#include "check/check.h"
#include "diagnostics.h"
#include "input/query_file.h"
#include "output/output_file.h"
#include "sql/sql.h"
#include "table.h"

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

// NATJOIN_THREADS=N sets how many threads read the document and evaluate
// the join, however small they are; by default every hardware thread
// does, for work large enough to gain from them.
Parallelism run_threads() {
  constexpr unsigned long kMostThreads = 1024;
  const char* setting = std::getenv("NATJOIN_THREADS");
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const unsigned long threads = std::strtoul(setting, &end, 10);
    if (*end == '\0' && threads >= 1 && threads <= kMostThreads) {
      return Parallelism{threads, true};
    }
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return Parallelism{hardware == 0 ? 1 : hardware, false};
}

// Where and why a query file could not be read.
struct ReadError {
  std::size_t offset;
  Location at;
  std::string message;
};

// Reads the query document from `shared_text`, which the relations may keep
// their rows in, on the threads that `parallelism` gives, telling
// `reporter` what it sees if there is one. On malformed input sets `error`
// and returns false.
bool read_document(std::shared_ptr<const SourceText> shared_text,
                   Algebra& algebra, ReadError& error,
                   Parallelism parallelism = {}, Reporter* reporter = nullptr) {
  const std::string_view text = shared_text->view();
  TextBuffer buffer(std::move(shared_text), parallelism, reporter);
  std::istream in(&buffer);
  try {
    in >> algebra;
    return true;
  } catch (const QueryLineError& e) {
    error = ReadError{0, Location{1, 1}, query_line_problem(text, e.message())};
  } catch (const FormatError& e) {
    // A format error has just taken the offending character, unless it met
    // the end of input.
    const std::size_t offset = in.good() ? buffer.taken() - 1 : text.size();
    error = ReadError{offset, locate(text, offset), e.message()};
  }
  return false;
}

// Writes the echo of the document, then the join result.
void write_run(std::ostream& out, const Algebra& algebra,
               ResultWriter& result) {
  out << algebra;
  result.write(out);
  out << std::flush;
}

// Writes the run to the output file; returns 0 on success, otherwise the
// errno of the failure (or -1 when the system gave none).
int write_output(const std::string& path, const Algebra& algebra,
                 ResultWriter& result) {
  return write_output_file(
      path, [&](std::ostream& out) { write_run(out, algebra, result); });
}

void pause() {
#ifdef _WIN32
  std::cout.flush();
  std::system("PAUSE");
#endif
}

// The text of the query file at `path`, shared with the relations that
// keep their rows in it, or null after reporting why it cannot be read.
// `output_path` names the file the run writes, if any.
std::shared_ptr<const SourceText> query_text(const std::string& path,
                                             const std::string& output_path,
                                             std::ostream& report) {
  QueryFile query = read_query_file(path, output_path);
  if (!query.text) {
    report << cannot_open_query_file(path, query.error) << std::endl;
  }
  return std::move(query.text);
}

// Reads the query document from the file at `path`; the file's text lives
// on only as long as relations keep rows in it. On failure reports why to
// the standard error stream and returns false.
bool load(const std::string& path, const std::string& output_path,
          Algebra& algebra) {
  const std::shared_ptr<const SourceText> text =
      query_text(path, output_path, std::cerr);
  if (!text) return false;
  ReadError error;
  if (read_document(text, algebra, error, run_threads())) return true;
  std::cerr << located(path, error.at.line, error.at.column, error.message)
            << std::endl;
  return false;
}

// Exit statuses of natjoin --check.
constexpr int kNothingFound = 0;
constexpr int kWarningsFound = 1;
constexpr int kCannotRun = 2;

// Prints `findings` one a line; returns whether any is a warning.
bool print_findings(const std::string& path, std::string_view text,
                    const std::vector<Finding>& findings) {
  bool warned = false;
  for (const Finding& finding : findings) {
    const Location at = locate(text, finding.offset);
    const bool warning = finding.kind == Finding::Kind::kWarning;
    warned = warned || warning;
    std::cout << located(path, at.line, at.column,
                         (warning ? "warning: " : "note: ") + finding.text)
              << '\n';
  }
  std::cout << std::flush;
  return warned;
}

// natjoin --check: what the file means where it may not be what was meant,
// one finding a line on the standard output stream, then the read error
// that keeps it from being run, if any.
int check(const std::string& path) {
  const std::shared_ptr<const SourceText> text =
      query_text(path, "", std::cout);
  if (!text) return kCannotRun;
  Checker checker;
  Algebra algebra;
  ReadError error;
  if (!read_document(text, algebra, error, run_threads(),
                     &checker.reporter())) {
    print_findings(
        path, text->view(),
        checker.judge_failed_read(text->view(), algebra, error.offset));
    std::cout << located(path, error.at.line, error.at.column,
                         "error: " + error.message)
              << std::endl;
    return kCannotRun;
  }
  const bool warned = print_findings(
      path, text->view(), checker.judge(text->view(), algebra, run_threads()));
  return warned ? kWarningsFound : kNothingFound;
}

// Keeps the document and what its result was worked out from until the
// process ends, which gives all their memory back at once: freeing a large
// run's rows and indexes piece by piece takes longer (a sixth of a second
// for ten million rows a side).
struct KeptUntilExit {
  const Algebra* algebra = nullptr;
  const ResultWriter* result = nullptr;
} kept_until_exit;

void keep_until_exit(std::unique_ptr<Algebra> algebra,
                     std::unique_ptr<ResultWriter> result) {
  kept_until_exit.algebra = algebra.release();
  kept_until_exit.result = result.release();
}

// Exit statuses of natjoin --sql, beside 0 for the files written.
constexpr int kSqlFailed = 1;
constexpr int kSqlRefused = 2;

// natjoin --sql: the files that give the join on an SQL engine, written
// into `dir`; their paths one a line on the standard output stream.
int sql(const std::string& path, const std::string& dir) {
  const std::shared_ptr<const SourceText> text =
      query_text(path, "", std::cerr);
  if (!text) return kSqlFailed;
  SqlTranslation translation;
  auto algebra = std::make_unique<Algebra>();
  ReadError error;
  if (!read_document(text, *algebra, error, run_threads(),
                     &translation.reporter())) {
    std::cerr << located(path, error.at.line, error.at.column, error.message)
              << std::endl;
    return kSqlFailed;
  }
  const SqlTranslation::Outcome outcome =
      translation.write(*algebra, path, dir);
  keep_until_exit(std::move(algebra), nullptr);
  if (outcome.kind == SqlTranslation::Outcome::Kind::kWritten) {
    for (const std::string& written : outcome.paths) {
      std::cout << written << '\n';
    }
    std::cout << std::flush;
    return 0;
  }
  if (outcome.offset == SqlTranslation::Outcome::kNowhere) {
    std::cerr << outcome.message << std::endl;
  } else {
    const Location at = locate(text->view(), outcome.offset);
    std::cerr << located(path, at.line, at.column, outcome.message)
              << std::endl;
  }
  return outcome.kind == SqlTranslation::Outcome::Kind::kRefused ? kSqlRefused
                                                                 : kSqlFailed;
}

int run(const std::string& query_path, const std::string& output_path) {
  auto algebra = std::make_unique<Algebra>();
  if (!load(query_path, output_path, *algebra)) return 1;

  auto result = std::make_unique<ResultWriter>(*algebra, run_threads());
  // Text for the null device is not worked out: it would go nowhere.
  if (!standard_error_discarded()) write_run(std::cerr, *algebra, *result);
  const int error = write_output(output_path, *algebra, *result);
  if (error != 0) {
    std::cerr << cannot_write_output_file(output_path, reason(error))
              << std::endl;
    return 1;
  }
  keep_until_exit(std::move(algebra), std::move(result));
  pause();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Unbuffered, the error stream would cost a system call per value; it is
  // flushed at the end of each block instead.
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
  std::cerr.unsetf(std::ios::unitbuf);
  std::cerr.tie(nullptr);
  survive_failed_writes();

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
    if (argc == 3 && first == "--check") return check(argv[2]);
    if (argc == 4 && first == "--sql") return sql(argv[2], argv[3]);
    return run(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    std::cerr << kOutOfMemory << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << run_failure(e.what()) << std::endl;
    return 1;
  }
}
