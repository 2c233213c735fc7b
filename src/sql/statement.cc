// The statement builder. Every join compares the pairs that natjoin's plan
// pairs with ON, never NATURAL JOIN, which engines match by name alone
// (DuckDB ignoring case and type); ORDER BY the row numbers, left to right,
// gives natjoin's order, which no engine keeps by itself.
#include "sql/statement.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "algebra.h"
#include "diagnostics.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "table.h"

// The header's extern declaration gives this constant external linkage, which a const at namespace
// scope would otherwise lack. foreign_file hands the same array to its check of an existing
// query.sql, so the marker has to remain what write_opening puts first.
const char kStatementMarker[] = "-- Written by natjoin --sql";

namespace {

// A relation of the query with no file: a name that no relation bears.
const char kNoRows[] = "(SELECT 0 AS natjoin_row WHERE 1 = 0)";

// DuckDB reads lines of up to 2 MiB unless told of longer ones.
constexpr std::size_t kDuckDBLineSize = 2 * 1024 * 1024;

// Steps count from 0 and aliases from 1: step 0 is r1. An alias belongs to a step and not to a
// relation, which lets a relation be joined with itself.
std::string alias(std::size_t step) { return "r" + std::to_string(step + 1); }

std::string column(std::size_t step, std::size_t i) {
  return alias(step) + '.' + value_column(i);
}

// A value that a step appended, which natjoin writes empty when its row
// lacks it.
std::string appended(const CsvRelation& relation, std::size_t step,
                     std::size_t i) {
  const std::string text = column(step, i);
  // A column below the shortest row's size has a value in each row and needs no coalesce. With a
  // head of 3 columns and a shortest row of 2 values, columns 0 and 1 stand bare and column 2 is
  // wrapped.
  return i < relation.shortest ? text : "coalesce(" + text + ", '')";
}

// The first relation's values keep their NULL, so concat_ws drops a missing one. Those of later
// steps turn into empty strings, which concat_ws keeps between its commas. A source past step 0
// must name a step that has a relation, since the pointer is dereferenced.
std::string value_of(const std::vector<const CsvRelation*>& steps,
                     const Source& source) {
  if (source.step == 0) return column(0, source.column);
  return appended(*steps[source.step], source.step, source.column);
}

// The result is used within "--" lines of the statement, where a raw line end would turn the rest
// of the name into SQL.
std::string attribute_text(const Attribute& a) {
  return escaped(a.name + ' ' + a.type);
}

// Rebuilt from the parsed names, so spacing in the query document is lost: the names a and b give
// "join(a,b)".
std::string query_line(const Algebra& algebra) {
  std::string line = "join(";
  for (std::size_t i = 0; i < algebra.names.size(); ++i) {
    if (i > 0) line += ',';
    line += algebra.names[i];
  }
  return line + ')';
}

void write_opening(std::ostream& out, const Algebra& algebra,
                   const Columns& columns, const std::string& query_name,
                   SqlEngine engine) {
  out << kStatementMarker << written_from(algebra, query_name) << '\n'
      << "-- It returns the rows of natjoin's relation result, one text line "
         "each,\n"
      << "-- in natjoin's order:\n"
      << "--   result(" << header_text(columns.header) << ")\n";
  if (engine == SqlEngine::kDuckDB) {
    out << "-- Run it in this folder, for example with DuckDB's shell:\n"
        << "--   duckdb -c \".read query.sql\"\n";
  } else {
    out << "-- It reads the tables that load.sql fills with the CSV files "
           "below. run.sh\n"
        << "-- runs both with psql, which it passes its arguments:\n"
        << "--   sh run.sh -h HOST -p PORT -U USER -d DATABASE\n";
  }
  out << "--\n";
}

void write_files(std::ostream& out, const std::vector<CsvRelation>& relations,
                 SqlEngine engine) {
  out << "-- Each CSV file holds a relation's values as natjoin reads them: "
         "natjoin_row\n"
      << "-- is a row's place in the relation, c1, c2, ... its values by "
         "position.\n"
      << "-- \\N is a value that the row lacks, read as NULL: it never "
         "matches, and\n"
      << "-- concat_ws leaves it out, as natjoin does. rest holds the values "
         "of a row\n"
      << "-- past its head.\n";
  for (const CsvRelation& r : relations) {
    out << "--   " << r.name << ".csv";
    if (engine != SqlEngine::kDuckDB) out << " (table " << r.table_name << ')';
    out << ':';
    const Header& header = r.table->head.header;
    for (std::size_t i = 0; i < header.size(); ++i) {
      out << (i == 0 ? " " : ", ") << value_column(i) << " "
          << attribute_text(header[i]);
    }
    out << '\n';
  }
}

void write_other_engines(std::ostream& out) {
  out << "--\n"
      << "-- natjoin --sql --engine=postgresql, --engine=clickhouse and\n"
      << "-- --engine=clickhouse-cluster=NAME write files for those engines, "
         "tested as\n"
      << "-- these are. Elsewhere, make each file a table of the name that the "
         "WITH list\n"
      << "-- below gives it, natjoin_row an integer and every other column "
         "text, \\N\n"
      << "-- read as NULL, and drop the WITH list:\n"
      << "-- - Spark SQL: read each file with header true, the columns as "
         "above and\n"
      << "--   nullValue '\\N'. Spark may read an empty value as NULL: when no "
         "file\n"
      << "--   holds \\N, compare with <=> and put coalesce(c, '') around each "
         "value;\n"
      << "--   when one does, empty and missing values must stay apart, which "
         "was not\n"
      << "--   tried here.\n";
}

void write_with(std::ostream& out, const std::vector<CsvRelation>& relations) {
  // A query whose names all lack a relation has no file to read, and WITH followed by an empty
  // list is not valid SQL.
  if (relations.empty()) return;
  out << "WITH\n";
  for (std::size_t k = 0; k < relations.size(); ++k) {
    const CsvRelation& r = relations[k];
    // The file is named without a folder, so the statement finds it when run from the folder that
    // holds it. With detection off nothing is guessed from the data: a value such as 007 remains
    // text, as natjoin compares it, and does not become the number 7.
    out << "  \"" << r.name << "\" AS (\n"
        << "    SELECT * FROM read_csv('" << r.name << ".csv', header = true, "
        << "auto_detect = false,\n"
        << "      delim = ',', quote = '\"', escape = '\"', nullstr = '\\N',\n"
        << "      columns = {'" << kRowColumn << "': 'BIGINT'";
    // This list has to agree with the columns of the file in number and order: the row number, one
    // per attribute of the head, then the extra values exactly when with_rest is set, the same
    // flag that write_csv receives.
    for (std::size_t i = 0; i < r.table->head.header.size(); ++i) {
      out << ", '" << value_column(i) << "': 'VARCHAR'";
    }
    if (r.with_rest) out << ", '" << kRestColumn << "': 'VARCHAR'";
    out << '}';
    // A longest line of 2097152 bytes still fits the default; one byte more adds the option.
    // longest_line may be above the true length but not below it, so the limit written is large
    // enough.
    if (r.longest_line > kDuckDBLineSize) {
      out << ",\n      max_line_size = " << r.longest_line;
    }
    out << ")\n  )" << (k + 1 < relations.size() ? "," : "") << '\n';
  }
}

void write_select(std::ostream& out, const Columns& columns,
                  const std::vector<const CsvRelation*>& steps) {
  std::vector<std::string> values;
  for (const Source& source : columns.values) {
    values.push_back(value_of(steps, source));
  }
  // A row's values past its head come right after its own.
  if (steps[0] != nullptr && steps[0]->with_rest) {
    // The first relation's own columns lead columns.values, so its head's size is the index just
    // behind them. With a head of 2 columns the extra values go in at index 2, before the first
    // appended value, where natjoin has them in its row.
    const std::size_t own = steps[0]->table->head.header.size();
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(own),
                  alias(0) + '.' + kRestColumn);
  }
  out << "SELECT ";
  // With no columns at all concat_ws would have a separator and nothing to join, so each row is an
  // empty text instead.
  if (values.empty()) {
    out << "''";
  } else {
    out << "concat_ws(','";
    for (const std::string& v : values) out << ", " << v;
    out << ')';
  }
  out << " AS result\n";
}

std::string relation_of(const std::vector<const CsvRelation*>& steps,
                        std::size_t step, SqlEngine engine) {
  const CsvRelation* r = steps[step];
  std::string source = kNoRows;
  if (r != nullptr) {
    source = engine == SqlEngine::kDuckDB ? '"' + r->name + '"' : r->table_name;
  }
  return source + " AS " + alias(step);
}

void write_from(std::ostream& out, const Algebra& algebra,
                const Columns& columns,
                const std::vector<const CsvRelation*>& steps,
                SqlEngine engine) {
  out << "FROM " << relation_of(steps, 0, engine);
  for (std::size_t step = 1; step < steps.size(); ++step) {
    const std::vector<Condition>& conditions = columns.conditions[step];
    out << "\n  " << (conditions.empty() ? "CROSS JOIN " : "JOIN ")
        << relation_of(steps, step, engine);
    for (std::size_t k = 0; k < conditions.size(); ++k) {
      const Condition& c = conditions[k];
      out << (k == 0 ? " ON " : " AND ") << column(step, c.right) << " = "
          << value_of(steps, c.left);
    }
  }
  for (std::size_t step = 0; step < steps.size(); ++step) {
    if (steps[step] == nullptr) {
      out << "\n  -- no relation is called '" << escaped(algebra.names[step])
          << "', so " << alias(step) << " has no rows";
    }
  }
  out << "\nORDER BY ";
  for (std::size_t step = 0; step < steps.size(); ++step) {
    out << (step == 0 ? "" : ", ") << alias(step) << '.' << kRowColumn;
  }
  out << ";\n";
}

}  // namespace

std::string written_from(const Algebra& algebra,
                         const std::string& query_name) {
  return " from " + escaped(query_name) + ": " + escaped(query_line(algebra)) +
         '.';
}

std::string header_text(const Header& header) {
  std::string text;
  for (const Attribute& a : header) {
    if (!text.empty()) text += ", ";
    text += attribute_text(a);
  }
  return text;
}

std::string statement_text(const Algebra& algebra, const Columns& columns,
                           const std::vector<CsvRelation>& relations,
                           const std::vector<const CsvRelation*>& steps,
                           const std::string& query_name, SqlEngine engine) {
  std::ostringstream out;
  write_opening(out, algebra, columns, query_name, engine);
  write_files(out, relations, engine);
  if (engine == SqlEngine::kDuckDB) write_other_engines(out);
  if (steps.empty()) {
    out << "SELECT '' AS result WHERE 1 = 0;\n";
    return out.str();
  }
  if (engine == SqlEngine::kDuckDB) write_with(out, relations);
  write_select(out, columns, steps);
  write_from(out, algebra, columns, steps, engine);
  return out.str();
}
