#ifndef NATJOIN_SQL_CLICKHOUSE_H_
#define NATJOIN_SQL_CLICKHOUSE_H_

// The files that take a translation to ClickHouse, on one server or on a
// cluster: the tables (tables.sql, and local.sql for each server of a
// cluster), the statement in ClickHouse's dialect (query.sql), and run.sh,
// which makes the tables, loads the CSV files into them and runs the
// statement with clickhouse-client. Written for ClickHouse 18.16, which
// takes one JOIN a SELECT, compares keys by USING alone and has no
// concat_ws.

#include <string>
#include <vector>

#include "algebra.h"
#include "sql/columns.h"
#include "sql/engine.h"
#include "sql/statement.h"

struct ClickHouseFiles {
  std::string local_tables;  // local.sql; empty on one server
  std::string tables;        // tables.sql
  std::string statement;     // query.sql
  std::string run;           // run.sh
};

// The files for the join of `algebra`'s names read from the file called
// `query_name`, whose columns are `columns`; `relations` and `steps` as
// statement_text() takes them. `target` is kClickHouse or
// kClickHouseCluster.
ClickHouseFiles clickhouse_files(const Algebra& algebra, const Columns& columns,
                                 const std::vector<CsvRelation>& relations,
                                 const std::vector<const CsvRelation*>& steps,
                                 const std::string& query_name,
                                 const SqlTarget& target);

#endif  // NATJOIN_SQL_CLICKHOUSE_H_
