#ifndef NATJOIN_SQL_POSTGRESQL_H_
#define NATJOIN_SQL_POSTGRESQL_H_

// The files that take a translation to PostgreSQL besides query.sql:
// load.sql, which loads the CSV files into tables of natjoin's own, and
// run.sh, which runs it and query.sql with psql.

#include <string>
#include <vector>

#include "algebra.h"
#include "sql/statement.h"

// The text of load.sql for `relations`, read from the file called
// `query_name` for the join of `algebra`.
std::string postgresql_load(const Algebra& algebra,
                            const std::vector<CsvRelation>& relations,
                            const std::string& query_name);

// The text of run.sh.
std::string postgresql_run(const Algebra& algebra,
                           const std::string& query_name);

#endif  // NATJOIN_SQL_POSTGRESQL_H_
