// The parts of natjoin --sql that decide what is written: the CSV text of a
// relation, the names of the files, and the rows that SQL cannot join as
// natjoin does. That DuckDB gives natjoin's rows is pinned by tests/sql/.
#include "sql/sql.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "algebra.h"
#include "rows/source_text.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "sql/engine.h"
#include "sql/folder.h"
#include "sql/refusals.h"
#include "table.h"
#include "tasks/tasks.h"
#include "text.h"

namespace {

std::string csv(const std::string& relation, bool with_rest) {
  std::ostringstream out;
  write_csv(out, parse<Table>(relation), with_rest);
  return out.str();
}

// An empty folder of the test's own, for the files of one translation.
std::string fresh_folder(const std::string& name) {
  const std::string dir = testing::TempDir() + "natjoin_sql_" + name;
  std::filesystem::remove_all(dir);
  return dir;
}

// The text of the file at `path`, each line end as LF: on Windows natjoin
// ends every line it writes with CR LF.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
#ifdef _WIN32
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') {
      lf += text[i];
    }
  }
  text = lf;
#endif
  return text;
}

// Translates `document`, read as a run reads it from the file at
// `query_path`, into the folder `dir`.
SqlTranslation::Outcome translate(const std::string& document,
                                  const std::string& dir,
                                  const std::string& query_path = "query.txt",
                                  const SqlTarget& target = SqlTarget{}) {
  SqlTranslation translation;
  Algebra algebra;
  read_document(owned_text(document), algebra, RunPolicy{1, true},
                &translation.reporter());
  return translation.write(algebra, query_path, dir, target);
}

// The statement of the query.sql in `dir`: its text from the first line
// that is no comment.
std::string statement_in(const std::string& dir) {
  const std::string text = file_text(path_in(dir, "query.sql"));
  std::size_t line = 0;
  while (text.compare(line, 2, "--") == 0) line = text.find('\n', line) + 1;
  return text.substr(line);
}

}  // namespace

TEST(WriteCsv, WritesValuesAsReadAndMarksThoseARowLacks) {
  const std::string relation = "A(k int, x char(2))\n01,\n1\n,\n2,b,c,d\n";
  EXPECT_EQ(
      "natjoin_row,c1,c2\n"
      "1,01,\n"
      "2,1,\\N\n"
      "3,,\n"
      "4,2,b\n",
      csv(relation, false));
  EXPECT_EQ(
      "natjoin_row,c1,c2,rest\n"
      "1,01,,\\N\n"
      "2,1,\\N,\\N\n"
      "3,,,\\N\n"
      "4,2,b,\"c,d\"\n",
      csv(relation, true));
}

TEST(WriteCsv, KeepsAnEmptyValuePastTheHeadApartFromNone) {
  EXPECT_EQ("natjoin_row,c1,rest\n1,1,\"\"\n2,1,\\N\n",
            csv("A(k int)\n1,\n1\n", true));
}

TEST(FileNames, DifferInMoreThanCaseAndNameNoDevice) {
  const struct {
    std::vector<std::string> in;
    std::vector<std::size_t> places;
    std::vector<std::string> want;
  } cases[] = {
      {{"Student", "Exam"}, {1, 2}, {"Student", "Exam"}},
      {{"Student", "student", "STUDENT"},
       {1, 3, 4},
       {"Student", "student-3", "STUDENT-4"}},
      {{"", "A"}, {2, 3}, {"relation-2", "A"}},
      {{"con", "Nul", "aux", "PRN", "Console"},
       {1, 2, 3, 4, 5},
       {"con-1", "Nul-2", "aux-3", "PRN-4", "Console"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(c.want, file_names(c.in, c.places));
  }
}

TEST(FindMovedRow, RefusesOnlyARowWhoseMovedValueIsCompared) {
  const struct {
    const char* in;
    bool refused;
    std::size_t row;
  } cases[] = {
      // A short row: the value that B appends lands under x, which C
      // compares.
      {"join(A,B,C)\nA(k int, x int)\n1,1\n1\n\nB(k int, y int)\n1,b\n\n"
       "C(x int)\nb\n",
       true, 1},
      // Even the value under y is another: the row ends before it.
      {"join(A,B,C)\nA(k int, x int)\n1,1\n1\n\nB(k int, y int)\n1,b\n\n"
       "C(y int)\nb\n",
       true, 1},
      // The same rows, but C compares only what the row holds: its missing
      // x is NULL, which the line leaves out.
      {"join(A,B,C)\nA(k int, x int)\n1,1\n1\n\nB(k int, y int)\n1,b\n\n"
       "C(k int)\n1\n",
       false, 0},
      // A long row: its extra value lands under y, which C compares.
      {"join(A,B,C)\nA(k int)\n1,e\n\nB(k int, y int)\n1,b\n\nC(y int)\nb\n",
       true, 0},
      // A long row compared only on its own columns.
      {"join(A,B)\nA(k int)\n1,e\n\nB(k int, y int)\n1,b\n", false, 0},
      // Short and long rows of a later relation, and an attribute twice in
      // its head, join by fixed columns.
      {"join(A,B,C)\nA(k int)\n1\n\nB(k int, y int, y int)\n1\n1,b,c,d\n\n"
       "C(y int)\nb\n",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Algebra algebra = parse<Algebra>(c.in);
    const auto moved = find_moved_row(columns_of(algebra.plan()));
    ASSERT_EQ(c.refused, moved.has_value());
    if (moved) {
      EXPECT_EQ(c.row, moved->row);
    }
  }
}

TEST(SqlTarget, NamesTheEnginesAndAClusterAsItsServersMayCallIt) {
  const struct {
    const char* value;
    bool known;
    SqlEngine engine;
    const char* cluster;
  } cases[] = {
      {"duckdb", true, SqlEngine::kDuckDB, ""},
      {"postgresql", true, SqlEngine::kPostgreSQL, ""},
      {"clickhouse", true, SqlEngine::kClickHouse, ""},
      {"clickhouse-cluster=shards_3.eu-1", true, SqlEngine::kClickHouseCluster,
       "shards_3.eu-1"},
      {"clickhouse-cluster=_a", true, SqlEngine::kClickHouseCluster, "_a"},
      {"clickhouse-cluster=", false, SqlEngine::kDuckDB, ""},
      {"clickhouse-cluster=3shards", false, SqlEngine::kDuckDB, ""},
      {"clickhouse-cluster=a'b", false, SqlEngine::kDuckDB, ""},
      {"clickhouse-cluster=a b", false, SqlEngine::kDuckDB, ""},
      {"clickhouse-cluster", false, SqlEngine::kDuckDB, ""},
      {"DuckDB", false, SqlEngine::kDuckDB, ""},
      {"", false, SqlEngine::kDuckDB, ""},
  };
  for (const auto& c : cases) {
    const std::optional<SqlTarget> target = sql_target(c.value);
    ASSERT_EQ(c.known, target.has_value()) << c.value;
    if (!target) continue;
    EXPECT_EQ(c.engine, target->engine) << c.value;
    EXPECT_EQ(c.cluster, target->cluster) << c.value;
  }
}

TEST(PathIn, PutsOneSeparatorBetweenFolderAndName) {
  const struct {
    const char* dir;
    const char* want;
  } cases[] = {{"sql", "sql/A.csv"},
               {"sql/", "sql/A.csv"},
               {"out\\sql\\", "out\\sql\\A.csv"},
               {"", "A.csv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(c.want, path_in(c.dir, "A.csv"));
  }
}

// Each relation that the query uses gets one CSV file, in the order of its
// first use, and query.sql comes last; only the first relation's values
// past its head get a column of their own.
TEST(SqlTranslation, WritesEachRelationUsedOnceThenTheStatement) {
  const std::string dir = fresh_folder("files");
  const SqlTranslation::Outcome outcome = translate(
      "join(B,A,b,Nobody,b)\n\nA(k int, x char(4))\n1,it's\n"
      "2,b,extra,more\n\nB(k int, y int)\n1,5,6\n1\n2,\n\n"
      "b(k int)\n1\n",
      dir);
  ASSERT_EQ(SqlTranslation::Outcome::Kind::kWritten, outcome.kind)
      << outcome.message;
  const std::vector<std::string> want = {
      path_in(dir, "B.csv"), path_in(dir, "A.csv"), path_in(dir, "b-3.csv"),
      path_in(dir, "query.sql")};
  EXPECT_EQ(want, outcome.paths);
  EXPECT_EQ(
      "natjoin_row,c1,c2,rest\n"
      "1,1,5,\"6\"\n"
      "2,1,\\N,\\N\n"
      "3,2,,\\N\n",
      file_text(outcome.paths[0]));
  EXPECT_EQ(
      "natjoin_row,c1,c2\n"
      "1,1,it's\n"
      "2,2,b\n",
      file_text(outcome.paths[1]));
  EXPECT_EQ("natjoin_row,c1\n1,1\n", file_text(outcome.paths[2]));
  std::filesystem::remove_all(dir);
}

// The statement reads each file by the name it was written under, pairs
// each step's values as natjoin's plan does, writes a value that a row of
// a later relation lacks as natjoin does, empty, also where a later step
// compares it, and orders the rows by their places, left to right.
TEST(SqlTranslation, StatementGivesNatjoinsRowsInItsOrder) {
  const char* const kRead =
      "', header = true, auto_detect = false,\n"
      "      delim = ',', quote = '\"', escape = '\"', nullstr = '\\N',\n"
      "      columns = {'natjoin_row': 'BIGINT', 'c1': 'VARCHAR'";
  const std::string read = kRead;
  const struct {
    const char* document;
    std::string want;
  } cases[] = {
      {"join(A,B,C,B)\n\nA(k int, x int)\n1,7\n\nB(k int, y int)\n1,5\n1\n\n"
       "C(y int, z int)\n5,z\n",
       "WITH\n"
       "  \"A\" AS (\n"
       "    SELECT * FROM read_csv('A.csv" +
           read +
           ", 'c2': 'VARCHAR'})\n"
           "  ),\n"
           "  \"B\" AS (\n"
           "    SELECT * FROM read_csv('B.csv" +
           read +
           ", 'c2': 'VARCHAR'})\n"
           "  ),\n"
           "  \"C\" AS (\n"
           "    SELECT * FROM read_csv('C.csv" +
           read +
           ", 'c2': 'VARCHAR'})\n"
           "  )\n"
           "SELECT concat_ws(',', r1.c1, r1.c2, coalesce(r2.c2, ''), r3.c2) AS "
           "result\n"
           "FROM \"A\" AS r1\n"
           "  JOIN \"B\" AS r2 ON r2.c1 = r1.c1\n"
           "  JOIN \"C\" AS r3 ON r3.c1 = coalesce(r2.c2, '')\n"
           "  JOIN \"B\" AS r4 ON r4.c1 = r1.c1 AND r4.c2 = coalesce(r2.c2, "
           "'')\n"
           "ORDER BY r1.natjoin_row, r2.natjoin_row, r3.natjoin_row, "
           "r4.natjoin_row;\n"},
      // The extra values of the first relation's rows come right after its
      // own; a name that no relation bears joins no rows.
      {"join(A,Nobody,a)\n\nA(k int, x int)\n1,2,3\n\na(k int, y int)\n1,5\n",
       "WITH\n"
       "  \"A\" AS (\n"
       "    SELECT * FROM read_csv('A.csv" +
           read +
           ", 'c2': 'VARCHAR', 'rest': 'VARCHAR'})\n"
           "  ),\n"
           "  \"a-3\" AS (\n"
           "    SELECT * FROM read_csv('a-3.csv" +
           read +
           ", 'c2': 'VARCHAR'})\n"
           "  )\n"
           "SELECT concat_ws(',', r1.c1, r1.c2, r1.rest, r3.c2) AS result\n"
           "FROM \"A\" AS r1\n"
           "  CROSS JOIN (SELECT 0 AS natjoin_row WHERE 1 = 0) AS r2\n"
           "  JOIN \"a-3\" AS r3 ON r3.c1 = r1.c1\n"
           "  -- no relation is called 'Nobody', so r2 has no rows\n"
           "ORDER BY r1.natjoin_row, r2.natjoin_row, r3.natjoin_row;\n"},
      {"join(Nobody,A)\n\nA(k int)\n1\n",
       "WITH\n"
       "  \"A\" AS (\n"
       "    SELECT * FROM read_csv('A.csv" +
           read +
           "})\n"
           "  )\n"
           "SELECT concat_ws(',', r2.c1) AS result\n"
           "FROM (SELECT 0 AS natjoin_row WHERE 1 = 0) AS r1\n"
           "  CROSS JOIN \"A\" AS r2\n"
           "  -- no relation is called 'Nobody', so r1 has no rows\n"
           "ORDER BY r1.natjoin_row, r2.natjoin_row;\n"},
      {"join()\n\nA(k int)\n1\n",
       "SELECT '' AS result\n"
       "FROM (SELECT 0 AS natjoin_row WHERE 1 = 0) AS r1\n"
       "  -- no relation is called '', so r1 has no rows\n"
       "ORDER BY r1.natjoin_row;\n"},
      {"join\n\nA(k int)\n1\n", "SELECT '' AS result WHERE 1 = 0;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const std::string dir = fresh_folder("statement");
    const SqlTranslation::Outcome outcome = translate(c.document, dir);
    ASSERT_EQ(SqlTranslation::Outcome::Kind::kWritten, outcome.kind)
        << outcome.message;
    EXPECT_EQ(c.want, statement_in(dir));
    std::filesystem::remove_all(dir);
  }
}

// The comments at the top name the query file, without its folder, and
// the query line, each shown as one line of printable bytes, then the
// result's head and each file's columns.
TEST(SqlTranslation, StatementSaysWhatItWasWrittenFrom) {
  const std::string dir = fresh_folder("opening");
  const SqlTranslation::Outcome outcome = translate(
      "join(A,B)\n\nA(k int, x char(2))\n1,a\n\nB(k int, y int)\n1,b\n", dir,
      "queries/two\nlines.txt");
  ASSERT_EQ(SqlTranslation::Outcome::Kind::kWritten, outcome.kind)
      << outcome.message;
  const std::string text = file_text(path_in(dir, "query.sql"));
  EXPECT_EQ(0u, text.find("-- Written by natjoin --sql from two\\x0Alines.txt: "
                          "join(A,B).\n"))
      << text;
  for (const char* line : {"\n--   result(k int, x char(2), y int)\n",
                           "\n--   A.csv: c1 k int, c2 x char(2)\n",
                           "\n--   B.csv: c1 k int, c2 y int\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line;
  }
  std::filesystem::remove_all(dir);
}

// DuckDB reads lines of up to 2 MiB unless told of a longer one; the file
// of such a relation is written whole, in pieces.
TEST(SqlTranslation, TellsTheEngineOfALineOver2MiB) {
  const std::string dir = fresh_folder("long_line");
  const std::string value(2 * 1024 * 1024, 'x');
  const SqlTranslation::Outcome outcome =
      translate("join(A)\n\nA(k int, x int)\n1," + value + "\n2,y\n", dir);
  ASSERT_EQ(SqlTranslation::Outcome::Kind::kWritten, outcome.kind)
      << outcome.message;
  EXPECT_TRUE(file_text(path_in(dir, "A.csv")) ==
              "natjoin_row,c1,c2\n1,1," + value + "\n2,2,y\n");
  EXPECT_NE(std::string::npos,
            file_text(path_in(dir, "query.sql"))
                .find("'c2': 'VARCHAR'},\n      max_line_size = 2097181)\n"));
  std::filesystem::remove_all(dir);
}
