// The parts of natjoin --sql that decide what is written: the CSV text of a
// relation, the names of the files, and the rows that SQL cannot join as
// natjoin does. That DuckDB gives natjoin's rows is pinned by tests/sql/.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "algebra.h"
#include "sql/columns.h"
#include "sql/csv.h"
#include "sql/folder.h"
#include "sql/refusals.h"
#include "table.h"
#include "text.h"

namespace {

std::string csv(const std::string& relation, bool with_rest) {
  std::ostringstream out;
  write_csv(out, parse<Table>(relation), with_rest);
  return out.str();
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
