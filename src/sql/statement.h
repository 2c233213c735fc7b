#ifndef NATJOIN_SQL_STATEMENT_H_
#define NATJOIN_SQL_STATEMENT_H_

// query.sql for DuckDB and PostgreSQL: the statement that returns
// natjoin's result rows from the CSV files of a translation (DuckDB) or
// from the tables that load.sql fills with them (PostgreSQL), with comments
// that say how to run it.

#include <cstddef>
#include <string>
#include <vector>

#include "algebra.h"
#include "sql/columns.h"
#include "sql/engine.h"
#include "table.h"

// The start of the first line of every .sql file that natjoin writes.
extern const char kStatementMarker[];

// A relation that the statement reads from a CSV file of the folder.
struct CsvRelation {
  const Table* table;
  std::string name;      // the file's name without ".csv", unique in any case
  std::size_t shortest;  // the fewest values that any of its rows holds
  bool with_rest;        // whether the file has the column of extra values
  std::size_t longest_line;  // at least the bytes of its longest line
  // The table that holds it on an engine that loads the files into tables:
  // "natjoin_N", N its first place in the query line, from 1, so that no
  // limit on the length of names can make two tables one.
  std::string table_name;
};

// " from NAME: join(...).", which follows the marker of each file written
// for the join of `algebra` read from the file called `query_name`.
std::string written_from(const Algebra& algebra, const std::string& query_name);

// The attributes of `header`, as a head line gives them.
std::string header_text(const Header& header);

// Returns the text of query.sql on `engine`, DuckDB or PostgreSQL, for the
// join of `algebra`'s names, whose columns are `columns`, read from the
// file called `query_name`.
// `relations` holds each relation that the query uses once; `steps` gives
// the one at each step of the query line, or null for a name that no
// relation bears.
std::string statement_text(const Algebra& algebra, const Columns& columns,
                           const std::vector<CsvRelation>& relations,
                           const std::vector<const CsvRelation*>& steps,
                           const std::string& query_name, SqlEngine engine);

#endif  // NATJOIN_SQL_STATEMENT_H_
