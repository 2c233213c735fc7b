// ClickHouse's files. The statement nests one join a level: the rows so
// far, with their row numbers (o1, o2, ...) and their values (v1, v2,
// ...), join the next relation by key columns of the step's own (kS_1,
// kS_2, ...) that both sides name alike, since USING is the only join by
// value that 18.16 gives right with subqueries; each joined subquery has an
// alias, which later releases ask for. Under USING a NULL, the value that
// a row lacks, matches nothing, and '' matches ''. On a cluster
// the first two relations are sharded by the first step's key, so that
// each server joins its own rows; the later steps run on the server asked.
#include "sql/clickhouse.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "algebra.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "sql/engine.h"
#include "sql/scripts.h"
#include "sql/statement.h"

namespace {

const char kLocal[] = "_local";

std::string number(std::size_t n) { return std::to_string(n); }

std::string row_number(std::size_t step) { return "o" + number(step + 1); }

std::string value(std::size_t position) { return "v" + number(position + 1); }

const char kRest[] = "v_rest";

std::string key(std::size_t step, std::size_t k) {
  return "k" + number(step) + '_' + number(k + 1);
}

std::string right_column(std::size_t step, std::size_t column) {
  return "r" + number(step + 1) + '_' + value_column(column);
}

// What the sharding of a cluster gives the first join.
struct Sharding {
  // The columns that each relation is sharded by, in the order of the
  // first step's comparisons; empty for one sharded by its row numbers.
  std::vector<std::vector<std::size_t>> keys;
  // Whether the first step joins on each server alone.
  bool together = false;
};

Sharding sharding_of(const Columns& columns,
                     const std::vector<CsvRelation>& relations,
                     const std::vector<const CsvRelation*>& steps) {
  Sharding sharding;
  sharding.keys.resize(relations.size());
  if (steps.size() < 2 || steps[0] == nullptr || steps[1] == nullptr ||
      columns.conditions[1].empty()) {
    return sharding;
  }
  std::vector<std::size_t> left;
  std::vector<std::size_t> right;
  for (const Condition& c : columns.conditions[1]) {
    left.push_back(c.left.column);
    right.push_back(c.right);
  }
  const auto at = [&](const CsvRelation* r) {
    return static_cast<std::size_t>(r - relations.data());
  };
  sharding.keys[at(steps[0])] = left;
  sharding.keys[at(steps[1])] = right;
  sharding.together = steps[0] != steps[1] || left == right;
  return sharding;
}

std::string columns_text(const CsvRelation& r) {
  std::string text =
      std::string("(") + kRowColumn + " Int64 COMMENT " +
      sql_string(std::string(kTableMark) + " relation " + r.table->head.name);
  for (std::size_t i = 0; i < r.table->head.header.size(); ++i) {
    text += ", " + value_column(i) + " Nullable(String)";
  }
  if (r.with_rest)
    text += std::string(", ") + kRestColumn + " Nullable(String)";
  return text + ')';
}

std::string sharding_key(const std::vector<std::size_t>& key) {
  if (key.empty()) return std::string("cityHash64(") + kRowColumn + ')';
  std::string text = "cityHash64(";
  for (std::size_t i = 0; i < key.size(); ++i) {
    text += (i == 0 ? "ifNull(" : ", ifNull(") + value_column(key[i]) + ", '')";
  }
  return text + ')';
}

void write_opening(std::ostream& out, const char* marker,
                   const Algebra& algebra, const std::string& query_name) {
  out << marker << written_from(algebra, query_name) << '\n';
}

std::string tables_text(const Algebra& algebra,
                        const std::vector<CsvRelation>& relations,
                        const std::string& query_name, bool local) {
  std::ostringstream out;
  write_opening(out, kStatementMarker, algebra, query_name);
  out << "-- The tables that run.sh loads the CSV files of this folder into, "
         "for\n"
      << "-- query.sql" << (local ? ", on each server of the cluster" : "")
      << ". The table natjoin_N" << (local ? kLocal : "")
      << " holds the relation at\n"
      << "-- place N of the query line, and the comment of its column "
      << kRowColumn << " names it.\n";
  for (const CsvRelation& r : relations) {
    const std::string name = r.table_name + (local ? kLocal : "");
    out << "DROP TABLE IF EXISTS " << name << ";\n"
        << "CREATE TABLE " << name << ' ' << columns_text(r)
        << " ENGINE = MergeTree ORDER BY " << kRowColumn << ";\n";
  }
  return out.str();
}

std::string distributed_text(const Algebra& algebra,
                             const std::vector<CsvRelation>& relations,
                             const Sharding& sharding,
                             const std::string& query_name,
                             const std::string& cluster) {
  std::ostringstream out;
  write_opening(out, kStatementMarker, algebra, query_name);
  out << "-- The tables of the cluster " << cluster
      << " that run.sh loads the CSV files of this\n"
      << "-- folder through, for query.sql: each one spreads its rows over "
         "the tables of\n"
      << "-- local.sql, which every server holds. The first two relations of "
         "the query\n"
      << "-- line are sharded by the first step's key.\n";
  for (std::size_t i = 0; i < relations.size(); ++i) {
    const CsvRelation& r = relations[i];
    out << "DROP TABLE IF EXISTS " << r.table_name << ";\n"
        << "CREATE TABLE " << r.table_name << ' ' << columns_text(r)
        << " ENGINE = Distributed(" << sql_string(cluster)
        << ", currentDatabase(), " << r.table_name << kLocal << ", "
        << sharding_key(sharding.keys[i]) << ");\n";
  }
  return out.str();
}

// The parts of the statement, one join a level.
class Statement {
 public:
  Statement(const Columns& columns,
            const std::vector<const CsvRelation*>& steps,
            const Sharding* sharding)
      : columns_(columns), steps_(steps), sharding_(sharding) {}

  std::string text() const {
    const std::size_t last = steps_.size() - 1;
    std::vector<std::string> names;
    for (std::size_t p = 0; p < columns_.values.size(); ++p) {
      names.push_back(value(p));
    }
    // A row's values past its head come right after its own.
    if (with_rest()) {
      names.insert(names.begin() + static_cast<std::ptrdiff_t>(own_values()),
                   kRest);
    }
    std::string values;
    for (const std::string& name : names) {
      values += (values.empty() ? "" : ", ") + name;
    }
    std::string result = "''";
    if (!values.empty()) {
      result =
          "arrayStringConcat(arrayMap(x -> assumeNotNull(x), "
          "arrayFilter(x -> isNotNull(x), [" +
          values + "])), ',')";
    }
    std::string order;
    for (std::size_t step = 0; step <= last; ++step) {
      order += (step == 0 ? "" : ", ") + row_number(step);
    }
    return "SELECT " + result + " AS result\nFROM (\n" + level(last, "  ") +
           "\n)\nORDER BY " + order + "\nFORMAT TabSeparatedRaw;\n";
  }

 private:
  std::size_t own_values() const {
    return steps_[0]->table->head.header.size();
  }

  bool with_rest() const { return steps_[0]->with_rest; }

  // How many values the rows hold after `step`.
  std::size_t values_after(std::size_t step) const {
    return step + 1 < columns_.values_before.size()
               ? columns_.values_before[step + 1]
               : columns_.values.size();
  }

  // The value at `position` of the rows so far, as the level after `step`
  // reads it from the level of `step`.
  std::string left_value(std::size_t step, std::size_t position) const {
    return step == 0 ? value_column(columns_.values[position].column)
                     : value(position);
  }

  // The rows of the relation of `step` that the level of `step` joins.
  std::string right_side(std::size_t step) const {
    const CsvRelation& r = *steps_[step];
    std::string text =
        std::string("SELECT ") + kRowColumn + " AS " + row_number(step);
    const std::vector<Condition>& conditions = columns_.conditions[step];
    for (std::size_t k = 0; k < conditions.size(); ++k) {
      text += ", " + value_column(conditions[k].right) + " AS " + key(step, k);
    }
    for (std::size_t p = columns_.values_before[step]; p < values_after(step);
         ++p) {
      const std::size_t column = columns_.values[p].column;
      text += ", " + value_column(column) + " AS " + right_column(step, column);
    }
    std::string table = r.table_name;
    if (step == 1 && sharding_ != nullptr && sharding_->together) {
      table += kLocal;
    }
    return text + " FROM " + table;
  }

  // The rows joined up to `step`, indented by `indent`.
  std::string level(std::size_t step, const std::string& indent) const {
    std::string select;
    const auto add = [&](const std::string& item) {
      select += (select.empty() ? "" : ", ") + item;
    };
    if (step == 0) {
      add(std::string(kRowColumn) + " AS " + row_number(0));
      for (std::size_t p = 0; p < own_values(); ++p) {
        add(value_column(p) + " AS " + value(p));
      }
      if (with_rest()) add(std::string(kRestColumn) + " AS " + kRest);
      return indent + "SELECT " + select + " FROM " + steps_[0]->table_name;
    }
    const CsvRelation& r = *steps_[step];
    // The first join reads the first relation itself, so that on a cluster
    // each server joins its own part of it.
    for (std::size_t s = 0; s <= step; ++s) {
      add(step == 1 && s == 0 ? std::string(kRowColumn) + " AS " + row_number(0)
                              : row_number(s));
    }
    for (std::size_t p = 0; p < columns_.values_before[step]; ++p) {
      add(step == 1 ? left_value(0, p) + " AS " + value(p) : value(p));
    }
    if (with_rest()) {
      add(step == 1 ? std::string(kRestColumn) + " AS " + kRest
                    : std::string(kRest));
    }
    for (std::size_t p = columns_.values_before[step]; p < values_after(step);
         ++p) {
      const std::size_t column = columns_.values[p].column;
      const std::string text = right_column(step, column);
      add((column < r.shortest ? text : "coalesce(" + text + ", '')") + " AS " +
          value(p));
    }
    const std::vector<Condition>& conditions = columns_.conditions[step];
    std::string keys;
    for (std::size_t k = 0; k < conditions.size(); ++k) {
      add(left_value(step - 1, conditions[k].position) + " AS " + key(step, k));
      keys += (k == 0 ? "" : ", ") + key(step, k);
    }
    const bool global =
        step == 1 && sharding_ != nullptr && !sharding_->together;
    const std::string join =
        std::string(global ? "GLOBAL " : "") +
        (conditions.empty() ? "CROSS JOIN" : "ALL INNER JOIN");
    const std::string left =
        step == 1
            ? steps_[0]->table_name
            : "(\n" + level(step - 1, indent + "  ") + "\n" + indent + ")";
    std::string text = indent + "SELECT " + select + "\n" + indent + "FROM " +
                       left + "\n" + indent + join + " (" + right_side(step) +
                       ") AS r" + number(step + 1);
    if (!keys.empty()) text += " USING (" + keys + ")";
    return text;
  }

  const Columns& columns_;
  const std::vector<const CsvRelation*>& steps_;
  const Sharding* sharding_;
};

std::string statement_text(const Algebra& algebra, const Columns& columns,
                           const std::vector<CsvRelation>& relations,
                           const std::vector<const CsvRelation*>& steps,
                           const std::string& query_name,
                           const Sharding* sharding) {
  std::ostringstream out;
  write_opening(out, kStatementMarker, algebra, query_name);
  out << "-- It returns the rows of natjoin's relation result, one text line "
         "each,\n"
      << "-- in natjoin's order:\n"
      << "--   result(" << header_text(columns.header) << ")\n"
      << "-- It reads the tables that run.sh loads the CSV files into:\n";
  for (const CsvRelation& r : relations) {
    out << "--   " << r.table_name << ": " << r.name << ".csv, c1, c2, ... the "
        << "values of " << r.table->head.name << " by position\n";
  }
  bool empty = steps.empty();
  for (const CsvRelation* r : steps) empty = empty || r == nullptr;
  if (empty) {
    out << "-- A relation of the query line is missing, so the result has no "
           "rows.\n"
        << "SELECT '' AS result FROM system.one WHERE 0\n"
        << "FORMAT TabSeparatedRaw;\n";
    return out.str();
  }
  out << Statement(columns, steps, sharding).text();
  return out.str();
}

std::string table_list(const std::vector<CsvRelation>& relations,
                       const char* suffix) {
  std::string list;
  for (const CsvRelation& r : relations) {
    list += (list.empty() ? "" : ", ") + sql_string(r.table_name + suffix);
  }
  return list;
}

// run.sh: the same steps on one server and on a cluster, where the local
// tables go to every server that the cluster names, reached with the
// user's arguments but for the host and the port.
std::string run_text(const Algebra& algebra,
                     const std::vector<CsvRelation>& relations,
                     const std::string& query_name, const SqlTarget& target) {
  const bool cluster = target.engine == SqlEngine::kClickHouseCluster;
  std::ostringstream out;
  write_opening(out, kScriptMarker, algebra, query_name);
  out << "# It loads the CSV files of this folder into ClickHouse and prints "
         "the rows\n"
      << "# of natjoin's result, one a line. It passes its arguments to "
         "clickhouse-client,\n"
      << "# which reaches the server as it always does:\n"
      << "#   sh run.sh --host HOST --port PORT --user USER --password "
         "PASSWORD\n";
  if (cluster) {
    out << "# The server is one of the cluster " << target.cluster
        << ", whose servers are reached at the\n"
        << "# host and port that its remote_servers give, with the other "
           "arguments.\n";
  }
  out << "# It replaces only tables that natjoin --sql made.\n"
      << "set -e\n"
      << "cd -- \"$(dirname -- \"$0\")\"\n"
      << "\n"
      << "# Stops the run when the server that the arguments after the first "
         "reach\n"
      << "# holds a table of one of the names listed first that natjoin --sql "
         "did not make.\n"
      << "refuse_foreign() {\n"
      << "  names=$1\n"
      << "  shift\n"
      << "  foreign=$(clickhouse-client \"$@\" --query \"SELECT name FROM "
         "system.tables\n"
      << "    WHERE database = currentDatabase() AND name IN ($names) AND name "
         "NOT IN (\n"
      << "      SELECT table FROM system.columns WHERE database = "
         "currentDatabase()\n"
      << "      AND name = '" << kRowColumn << "' AND startsWith(comment, "
      << sql_string(kTableMark) << "))\")\n"
      << "  if [ -n \"$foreign\" ]; then\n"
      << "    echo \"run.sh: natjoin --sql did not make the table\" $foreign "
         "\"and replaces only\" \\\n"
      << "      \"tables of its own: drop or rename it, or name another "
         "database\" >&2\n"
      << "    exit 1\n"
      << "  fi\n"
      << "}\n"
      << "\n";
  if (cluster) {
    out << "servers=$(clickhouse-client \"$@\" --query \"SELECT host_name, "
           "port FROM system.clusters\n"
        << "  WHERE cluster = " << sql_string(target.cluster)
        << " ORDER BY shard_num, replica_num\")\n"
        << "if [ -z \"$servers\" ]; then\n"
        << "  echo \"run.sh: the server knows no cluster called "
        << target.cluster << "; name one of its remote_servers\" >&2\n"
        << "  exit 1\n"
        << "fi\n"
        << "\n"
        << "# Runs local.sql on every server of the cluster once none holds a "
           "table of\n"
        << "# its names that natjoin --sql did not make.\n"
        << "make_local_tables() {\n"
        << "  skip=0\n"
        << "  for arg do\n"
        << "    shift\n"
        << "    if [ \"$skip\" = 1 ]; then skip=0; continue; fi\n"
        << "    case $arg in\n"
        << "      -h|--host|--port) skip=1 ;;\n"
        << "      --host=*|--port=*) ;;\n"
        << "      *) set -- \"$@\" \"$arg\" ;;\n"
        << "    esac\n"
        << "  done\n"
        << "  printf '%s\\n' \"$servers\" | while read -r host port; do\n"
        << "    refuse_foreign \"" << table_list(relations, kLocal)
        << "\" \"$@\" --host \"$host\" --port \"$port\"\n"
        << "  done\n"
        << "  printf '%s\\n' \"$servers\" | while read -r host port; do\n"
        << "    clickhouse-client \"$@\" --host \"$host\" --port \"$port\" "
           "--multiquery < "
        << kLocalTablesFile << "\n"
        << "  done\n"
        << "}\n"
        << "\n";
  }
  if (!relations.empty()) {
    out << "refuse_foreign \"" << table_list(relations, "") << "\" \"$@\"\n";
    if (cluster) out << "make_local_tables \"$@\"\n";
    out << "clickhouse-client \"$@\" --multiquery < " << kTablesFile << "\n";
  }
  for (const CsvRelation& r : relations) {
    out << "clickhouse-client \"$@\" --format_csv_allow_single_quotes=0"
        << (cluster ? " --insert_distributed_sync=1" : "") << " \\\n"
        << "  --query \"INSERT INTO " << r.table_name
        << " FORMAT CSVWithNames\" < " << shell_word(r.name + ".csv") << "\n";
  }
  out << "exec clickhouse-client \"$@\" --multiquery < " << kStatementFile
      << "\n";
  return out.str();
}

}  // namespace

ClickHouseFiles clickhouse_files(const Algebra& algebra, const Columns& columns,
                                 const std::vector<CsvRelation>& relations,
                                 const std::vector<const CsvRelation*>& steps,
                                 const std::string& query_name,
                                 const SqlTarget& target) {
  ClickHouseFiles files;
  const bool cluster = target.engine == SqlEngine::kClickHouseCluster;
  const Sharding sharding = sharding_of(columns, relations, steps);
  if (cluster) {
    files.local_tables = tables_text(algebra, relations, query_name, true);
    files.tables = distributed_text(algebra, relations, sharding, query_name,
                                    target.cluster);
  } else {
    files.tables = tables_text(algebra, relations, query_name, false);
  }
  files.statement = statement_text(algebra, columns, relations, steps,
                                   query_name, cluster ? &sharding : nullptr);
  files.run = run_text(algebra, relations, query_name, target);
  return files;
}
