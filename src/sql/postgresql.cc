// PostgreSQL's files. load.sql replaces the tables in one transaction, so
// that a load that fails, or finds a table of one of its names that
// natjoin did not make, leaves the database as it was.
#include "sql/postgresql.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "algebra.h"
#include "sql/csv.h"
#include "sql/scripts.h"
#include "sql/statement.h"

std::string postgresql_load(const Algebra& algebra,
                            const std::vector<CsvRelation>& relations,
                            const std::string& query_name) {
  std::ostringstream out;
  out << kStatementMarker << written_from(algebra, query_name) << '\n'
      << "-- It loads the CSV files of this folder into the tables that "
         "query.sql\n"
      << "-- reads, in one transaction; psql runs it in this folder, as run.sh "
         "does.\n"
      << "-- The table natjoin_N holds the relation at place N of the query "
         "line, and\n"
      << "-- its comment names it. A table of such a name that natjoin --sql "
         "did not\n"
      << "-- make stops the load before anything is replaced.\n"
      << "\\set ON_ERROR_STOP on\n"
      << "SET client_min_messages = warning;\n"
      << "BEGIN;\n";
  if (!relations.empty()) {
    out << "DO $$\n"
        << "DECLARE\n"
        << "  t text;\n"
        << "BEGIN\n"
        << "  FOREACH t IN ARRAY ARRAY[";
    for (std::size_t i = 0; i < relations.size(); ++i) {
      out << (i == 0 ? "" : ", ") << sql_string(relations[i].table_name);
    }
    out << "] LOOP\n"
        << "    IF to_regclass(t) IS NOT NULL AND coalesce(obj_description(\n"
        << "        to_regclass(t), 'pg_class'), '') NOT LIKE "
        << sql_string(std::string(kTableMark) + '%') << " THEN\n"
        << "      RAISE EXCEPTION 'natjoin --sql did not make the table %, "
           "and run.sh replaces only tables of its own: drop or rename it, "
           "or name another database', t;\n"
        << "    END IF;\n"
        << "  END LOOP;\n"
        << "END\n"
        << "$$;\n";
  }
  for (const CsvRelation& r : relations) {
    out << "DROP TABLE IF EXISTS " << r.table_name << ";\n"
        << "CREATE TABLE " << r.table_name << " (" << kRowColumn << " bigint";
    for (std::size_t i = 0; i < r.table->head.header.size(); ++i) {
      out << ", " << value_column(i) << " text";
    }
    if (r.with_rest) out << ", " << kRestColumn << " text";
    out << ");\n"
        << "COMMENT ON TABLE " << r.table_name << " IS "
        << sql_string(std::string(kTableMark) + " relation " +
                      r.table->head.name)
        << ";\n"
        << "\\copy " << r.table_name << " FROM " << sql_string(r.name + ".csv")
        << " WITH (FORMAT csv, HEADER true, NULL '\\N')\n"
        << "ANALYZE " << r.table_name << ";\n";
  }
  out << "COMMIT;\n";
  return out.str();
}

std::string postgresql_run(const Algebra& algebra,
                           const std::string& query_name) {
  std::ostringstream out;
  out << kScriptMarker << written_from(algebra, query_name) << '\n'
      << "# It loads the CSV files of this folder into PostgreSQL with "
         "load.sql and\n"
      << "# prints the rows of natjoin's result, one a line, with query.sql. "
         "It passes\n"
      << "# its arguments to psql, which reaches the server as it always "
         "does:\n"
      << "#   sh run.sh -h HOST -p PORT -U USER -d DATABASE\n"
      << "set -e\n"
      << "cd -- \"$(dirname -- \"$0\")\"\n"
      << "exec psql -X -q -A -t -v ON_ERROR_STOP=1 -f " << kLoadFile << " -f "
      << kStatementFile << " \"$@\"\n";
  return out.str();
}
