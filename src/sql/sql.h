#ifndef NATJOIN_SQL_SQL_H_
#define NATJOIN_SQL_SQL_H_

// The door to natjoin --sql: a query document written out for an SQL
// engine, as one CSV file per relation that the query uses and query.sql,
// a statement that returns the rows of natjoin's result, one text line
// each, in natjoin's order: on DuckDB as it stands, reading the files
// itself; on PostgreSQL and ClickHouse beside the files that load the CSV
// files into tables and run.sh, which runs them with the engine's client.
// Where SQL
// cannot give the same rows, nothing is written. The places that a refusal
// names come from what the readers report as they read; nothing here reads
// the file again. Single-threaded: a translation is made and written by one
// thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "algebra.h"
#include "scan/reporter.h"
#include "sql/engine.h"
#include "utils.h"

class Seen;

class SqlTranslation {
 public:
  SqlTranslation();
  ~SqlTranslation();
  SqlTranslation(const SqlTranslation&) = delete;
  SqlTranslation& operator=(const SqlTranslation&) = delete;

  // What the readers of the text to translate are to report to.
  Reporter& reporter();

  // What write() did: the paths of the files it wrote, in order, or why it
  // wrote none. A refusal names the byte of the text at `offset`, when it
  // names one.
  struct Outcome {
    enum class Kind { kWritten, kRefused, kFailed };

    Kind kind = Kind::kWritten;
    std::vector<std::string> paths;
    std::size_t offset = kNoOffset;
    std::string message;
  };

  // Writes the files for `algebra`, read from the file called `query_name`
  // without error and reported to reporter(), for `target` into the folder
  // `dir`, which is created if it does not exist. Refuses, and writes nothing,
  // when SQL cannot give natjoin's rows, or when `dir` holds a file of a name
  // that it would write which natjoin did not write. Fails when the folder or a
  // file cannot be written; the scripts (query.sql, run.sh, ...) are then not
  // left in the folder. An old script that cannot be removed fails it
  // before anything is written.
  // The paths are as given, bytes and all: the caller escapes them to show
  // them.
  Outcome write(const Algebra& algebra, const std::string& query_name,
                const std::string& dir, const SqlTarget& target) const;

 private:
  std::unique_ptr<Seen> seen_;
};

#endif  // NATJOIN_SQL_SQL_H_
