#ifndef NATJOIN_SQL_STATEMENT_H_
#define NATJOIN_SQL_STATEMENT_H_

// query.sql: the statement that reads the CSV files of a translation and
// returns natjoin's result rows, with comments that say how to run it and
// what to change for other engines.

#include <cstddef>
#include <string>
#include <vector>

#include "algebra.h"
#include "sql/columns.h"
#include "table.h"

// The first line of every query.sql that natjoin writes.
extern const char kStatementMarker[];

// A relation that the statement reads from a CSV file of the folder.
struct CsvRelation {
  const Table* table;
  std::string name;      // the file's name without ".csv", unique in any case
  std::size_t shortest;  // the fewest values that any of its rows holds
  bool with_rest;        // whether the file has the column of extra values
  std::size_t longest_line;  // at least the bytes of its longest line
};

// Returns the text of query.sql for the join of `algebra`'s names, whose
// columns are `columns`, read from the file called `query_name`.
// `relations` holds each relation that the query uses once; `steps` gives
// the one at each step of the query line, or null for a name that no
// relation bears.
std::string statement_text(const Algebra& algebra, const Columns& columns,
                           const std::vector<CsvRelation>& relations,
                           const std::vector<const CsvRelation*>& steps,
                           const std::string& query_name);

#endif  // NATJOIN_SQL_STATEMENT_H_
