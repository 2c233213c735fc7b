#include "algebra.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "policy/policy.h"
#include "table.h"
#include "tasks/beside.h"
#include "text.h"

namespace {

// Exam's head line has no space after its commas while its rows do, and the text ends without an
// empty line, so its echo differs from it. Csilla has no exam and must drop out of the join.
const char kUniversity[] =
    "join(Student,Exam,Course)\n"
    "\n"
    "Student(sid int, name char(20))\n"
    "1,Anna\n"
    "2,Bela\n"
    "3,Csilla\n"
    "\n"
    "Exam(sid int,cid int,grade int)\n"
    "1, 10, 5\n"
    "2, 10, 4\n"
    "2, 20, 3\n"
    "\n"
    "Course(cid int, title char(30))\n"
    "10,Databases\n"
    "20,Logic\n";

// Returns the text of the join result of the query document `input`, after
// checking that writing the result directly gives the same text, on one
// thread and on several, twice over as for the two destinations, also
// once the writer has worked out what it needs on a thread of its own.
std::string joined(const std::string& input) {
  const Algebra algebra = parse<Algebra>(input);
  const std::string result = text(algebra.execute());
  std::ostringstream written;
  algebra.write_result(written);
  EXPECT_EQ(result, written.str());
  for (std::size_t threads : {2u, 3u, 8u}) {
    for (const bool prepared : {false, true}) {
      ResultWriter writer(algebra, RunPolicy{threads, true});
      if (prepared) Beside([&writer] { writer.prepare(); }).wait();
      for (int destination = 0; destination < 2; ++destination) {
        std::ostringstream out;
        writer.write(out);
        EXPECT_EQ(result, out.str())
            << threads << " threads" << (prepared ? ", prepared" : "");
      }
    }
  }
  return result;
}

}  // namespace

// A name counts once a byte that cannot belong to it ends it: in "join(A,B" nothing ends B, so it
// is dropped. Each further such byte ends an empty name, so "join(A, B)" gives A, an empty name
// and B. The byte after "join" is skipped whatever it is: "joinery(A)" loses "joine", then '('
// ends "ry".
TEST(Algebra, ReadsNamesFromTheQueryLine) {
  // The literal with \xE1 is split in two because B is a hex digit and would otherwise be taken
  // into the escape.
  const struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"join(A,B)", "join(A,B)\n\n"},
      {"join(A, B)", "join(A,,B)\n\n"},
      {"join(A,B", "join(A)\n\n"},
      {"join(A,B);", "join(A,B,)\n\n"},
      {"join()", "join()\n\n"},
      {"join", "join()\n\n"},
      {"join(", "join()\n\n"},
      {"join(A", "join()\n\n"},
      {"join[A;B]", "join(A,B)\n\n"},
      {"join(my_rel)", "join(my,rel)\n\n"},
      {"joinery(A)", "join(ry,A)\n\n"},
      {" \t join(A,B) \r", "join(A,B)\n\n"},
      {"join(A\xE1"
       "B)",
       "join(A,B)\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, text(parse<Algebra>(c.line)));
  }
}

// The error carries the line without its surrounding blanks. Letter case counts, and an empty
// first line is an error too, not skipped in search of a query.
TEST(Algebra, RejectsALineThatIsNoQuery) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Join(A,B)\n", "Join(A,B)"},
      {"  select(A)  \nA(a int)\n", "select(A)"},
      {"joi", "joi"},
      {"", ""},
      {"\nA(a int)\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::istringstream in(c.in);
    // Declared outside the try block so that its state can be checked after the throw.
    Algebra algebra;
    try {
      in >> algebra;
      // This failure does not end the test, so the checks after the handler still run.
      ADD_FAILURE() << "no error";
    } catch (const QueryLineError& e) {
      EXPECT_EQ(c.want, std::string(e.what()));
    }
    EXPECT_TRUE(algebra.names.empty());
    EXPECT_TRUE(algebra.tables.empty());
  }
}

// Empty lines after the query line are optional, a run of them counts as one, and lines of blanks
// are empty too. Where a head line is read as a row, its '(', ' ' and ')' each end a value, so
// "B(y int)" becomes B, y, int and an empty last value.
TEST(Algebra, ReadsEveryRelationUpToTheEndOfInput) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"join(A)\nA(a int)\n1", "join(A)\n\nA(a int)\n1\n\n"},
      {"join(A)\nA(a int)\n1\n", "join(A)\n\nA(a int)\n1\n\n"},
      {"join(A)\nA(a int)\n1\n\n", "join(A)\n\nA(a int)\n1\n\n"},
      {"join(A)\nA(a int)\n1\n\n \n\t\n", "join(A)\n\nA(a int)\n1\n\n"},
      {"join(A)\n", "join(A)\n\n"},
      {"join(A)", "join(A)\n\n"},
      {"join(A,B)\n\nA(a int)\n1\n\n\n\nB(b int)\n2\n",
       "join(A,B)\n\nA(a int)\n1\n\nB(b int)\n2\n\n"},
      // A relation without rows takes the next block as its rows.
      {"join(A,B)\nA(x int)\n\nB(y int)\n2\n\nC(c int)\n",
       "join(A,B)\n\nA(x int)\nB,y,int,\n2\n\nC(c int)\n\n"},
      {"join(A)\r\n\r\nA(a int, b int)\r\n1, 2\r\n\r\n",
       "join(A)\n\nA(a int, b int)\n1,2\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, text(parse<Algebra>(c.in)));
  }
}

TEST(Algebra, KeepsTheRelationsReadBeforeAFormatError) {
  std::istringstream in("join(A)\nA(a int)\n1\n\nB1(b int)\n");
  Algebra algebra;
  EXPECT_THROW(in >> algebra, std::logic_error);
  // Fatal on failure, because the next line indexes the first table.
  ASSERT_EQ(1u, algebra.tables.size());
  EXPECT_EQ("A(a int)\n1\n", text(algebra.tables[0]));
}

// A relation without a name is found under the empty name, and an unknown name gives a table with
// neither attributes nor rows.
TEST(Algebra, TableCopiesTheFirstRelationOfThatName) {
  const Algebra algebra =
      parse<Algebra>("join(A)\nA(a int)\n1\n\nA(b int)\n2\n\n(e int)\n3\n");
  EXPECT_EQ("A(a int)\n1\n", text(algebra.table("A")));
  EXPECT_EQ("(e int)\n3\n", text(algebra.table("")));
  EXPECT_EQ("()\n", text(algebra.table("Z")));
}

TEST(Algebra, ExecuteJoinsLeftToRight) {
  const Algebra algebra = parse<Algebra>(kUniversity);
  const std::string want =
      "result(sid int, name char(20), cid int, grade int, title char(30))\n"
      "1,Anna,10,5,Databases\n"
      "2,Bela,10,4,Databases\n"
      "2,Bela,20,3,Logic\n";
  EXPECT_EQ(want, text(algebra.execute()));
  // A second run must give the same rows, and the count below shows that no result was added to
  // the relations.
  EXPECT_EQ(want, text(algebra.execute()));
  EXPECT_EQ(3u, algebra.tables.size());
}

// The echo is in one fixed form: a space after each comma in a head line, none in rows, and an
// empty line after the last relation too.
TEST(Algebra, WritesTheQueryLineAndEveryRelation) {
  EXPECT_EQ(
      "join(Student,Exam,Course)\n"
      "\n"
      "Student(sid int, name char(20))\n1,Anna\n2,Bela\n3,Csilla\n\n"
      "Exam(sid int, cid int, grade int)\n1,10,5\n2,10,4\n2,20,3\n\n"
      "Course(cid int, title char(30))\n10,Databases\n20,Logic\n\n",
      text(parse<Algebra>(kUniversity)));
}

// An unknown or empty name stands for a relation without attributes or rows. Joining it leaves no
// rows, but the attributes of the other relations stay in the head line, as in "join(A,,B)".
TEST(Algebra, ExecuteHandlesMissingAndSingleNames) {
  const char kRelations[] =
      "A(a int, x int)\n1,2\n3,4\n\nB(a int, y int)\n1,5\n";
  const struct {
    const char* query;
    const char* want;
  } cases[] = {
      {"join", "result()\n"},
      {"join(A", "result()\n"},
      {"join(A)", "result(a int, x int)\n1,2\n3,4\n"},
      {"join(Z,A)", "result(a int, x int)\n"},
      {"join(A,Z)", "result(a int, x int)\n"},
      {"join(A,,B)", "result(a int, x int, y int)\n"},
      {"join(Z,A,B)", "result(a int, x int, y int)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.want, joined(std::string(c.query) + "\n" + kRelations));
  }
}

// For a right relation with y twice, the head line gains y once but the row gains two values, both
// from the first y: 1 joined with 1,5,6 gives 1,5,5. In the self join, each of the two equal rows
// meets both, which makes four.
TEST(Algebra, ExecuteEdgeCases) {
  // The key cases hold pairs that a careless comparison would mix up: 7 and 007-like forms such as
  // 1234567 and 01234567, or 12,3 and 1,23, whose values run together to the same digits. An empty
  // value is a key like others: ",5" matches ",5" but not "5,".
  const struct {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"product in left-row-major order",
       "join(A,B)\nA(a int)\n1\n2\n\nB(b int, c int)\nx,y\nz,w\n",
       "result(a int, b int, c int)\n1,x,y\n1,z,w\n2,x,y\n2,z,w\n"},
      {"same name with another type is not shared",
       "join(A,B)\nA(id int)\n1\n\nB(id char(10))\n1\n2\n",
       "result(id int, id char(10))\n1,1\n1,2\n"},
      {"self join keeps duplicates",
       "join(A,A)\nA(a int, b int)\n1,2\n1,2\n3,4\n",
       "result(a int, b int)\n1,2\n1,2\n1,2\n1,2\n3,4\n"},
      {"a duplicated left attribute compares its first position",
       "join(A,B)\nA(a int, a int)\n1,9\n2,1\n\nB(a int, y int)\n1,x\n",
       "result(a int, a int, y int)\n1,9,x\n"},
      {"a duplicated right attribute is appended twice",
       "join(A,B)\nA(a int)\n1\n\nB(a int, y int, y int)\n1,5,6\n",
       "result(a int, y int)\n1,5,5\n"},
      {"a right relation without rows gives none",
       "join(A,B)\nA(a int)\n1\n\nB(a int, y int)\n", "result(a int, y int)\n"},
      {"values match only byte for byte",
       "join(A,B)\nA(a int)\n1\nx\n\nB(a int, b int)\n01,p\nX,q\n1,r\n",
       "result(a int, b int)\n1,r\n"},
      {"two shared attributes must both agree",
       "join(A,B)\nA(a int, b int)\n1,2\n1,3\n\nB(b int, a int, c int)\n"
       "2,1,x\n3,1,y\n2,2,z\n",
       "result(a int, b int, c int)\n1,2,x\n1,3,y\n"},
      {"three relations, left to right",
       "join(A,B,C)\nA(a int, x int)\n1,p\n2,q\n\nB(a int, b int)\n2,5\n1,6\n"
       "1,5\n\nC(b int, y int)\n5,u\n6,v\n5,w\n",
       "result(a int, x int, b int, y int)\n1,p,6,v\n1,p,5,u\n1,p,5,w\n"
       "2,q,5,u\n2,q,5,w\n"},
      {"keys of every length and kind match only byte for byte",
       "join(A,B)\nA(a int)\n1234567\n12345678\n012345678\n"
       "1234567890123456\n12345678901234567\n1234567a\n\n"
       "B(a int, b int)\n01234567,p\n12345678,q\n12345678,r\n0012345678,s\n"
       "012345678,t\n1234567890123456,u\n12345678901234567,v\n1234567a,w\n"
       "1234567,x\n",
       "result(a int, b int)\n1234567,x\n12345678,q\n12345678,r\n"
       "012345678,t\n1234567890123456,u\n12345678901234567,v\n1234567a,w\n"},
      {"keys of several numbers match only value by value",
       "join(A,B)\nA(a int, b int)\n12,3\n1,23\n01,2\n,5\n5,\n"
       "1234567890123456,1234567890123456\n12345678901234567,1\n\n"
       "B(a int, b int, c int)\n1,23,p\n12,3,q\n1,02,r\n01,2,s\n5,,t\n,5,u\n"
       "1234567890123456,1234567890123456,v\n12345678901234567,1,w\n"
       "12345678901234567,01,x\n",
       "result(a int, b int, c int)\n12,3,q\n1,23,p\n01,2,s\n,5,u\n5,,t\n"
       "1234567890123456,1234567890123456,v\n12345678901234567,1,w\n"},
      {"keys are not confused by concatenation",
       "join(A,B)\nA(a int, b int)\nab,c\n\nB(a int, b int)\na,bc\nab,c\n",
       "result(a int, b int)\nab,c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, joined(c.in));
  }
}

// An attribute is its name and type together, so a char(1) is new beside a int. The left side
// keeps its repeated a, while the right side's repeated c is added once.
TEST(HeaderMerge, KeepsLeftOrderThenAddsNewAttributes) {
  const Header left = {{"a", "int"}, {"b", "int"}, {"a", "int"}};
  const Header right = {
      {"c", "int"}, {"b", "int"}, {"c", "int"}, {"a", "char(1)"}};
  EXPECT_EQ("a int, b int, a int, c int, a char(1)",
            text(HeaderMerge(left, right)));
}

// Left order comes first, then right order within one left row: key 1 gives 8 and 9 before key 2
// gives 7, though 7 is first on the right.
TEST(DataMerge, PairsRowsInLeftRowMajorOrder) {
  const Header left = {{"id", "int"}, {"x", "int"}};
  const Header right = {{"id", "int"}, {"y", "int"}};
  const Rows left_rows = {{"1", "10"}, {"2", "20"}};
  const Rows right_rows = {{"2", "7"}, {"1", "8"}, {"1", "9"}};
  EXPECT_EQ("1,10,8\n1,10,9\n2,20,7\n",
            text(DataMerge(left_rows, right_rows, left, right)));
}

// The two empty rows lack the key and do not match even each other. A left row is neither padded
// nor cut: {"1"} joined with {"1", "y"} gives "1,y,", with y right after the key, and "extra"
// stays in place.
TEST(DataMerge, MissingValuesNeverMatchAndAppendEmpty) {
  const Header left = {{"k", "int"}, {"x", "int"}};
  const Header right = {{"k", "int"}, {"y", "int"}, {"z", "int"}};
  const Rows left_rows = {{}, {"1"}, {"1", "2", "extra"}};
  const Rows right_rows = {{}, {"1"}, {"1", "y"}};
  EXPECT_EQ("1,,\n1,y,\n1,2,extra,,\n1,2,extra,y,\n",
            text(DataMerge(left_rows, right_rows, left, right)));
}

// A few left rows against many right rows are joined from the left, other
// sizes through an index of the right rows. Left rows without a key value
// match nothing, so adding them tips the balance without changing the rows.
TEST(DataMerge, GivesTheSameRowsFromEitherSide) {
  const Header left = {{"k", "int"}, {"x", "int"}};
  const Header right = {{"k", "int"}, {"y", "int"}, {"z", "int"}};
  const Rows left_rows = {{"1", "a"}, {"2", "b"}, {"1", "c"}, {"9", "d"}, {}};
  // Keys 0, 1, 2 in turn, key 0 matching nothing; every fifth row lacks z.
  Rows right_rows;
  // Row 4, for example, is {"1", "y4"}, so its join with {"1", "a"} must end in an empty value:
  // "1,a,y4,".
  for (int i = 0; i < 40; ++i) {
    Row row = {std::to_string(i % 3), "y" + std::to_string(i), "z"};
    if (i % 5 == 4) row.pop_back();
    right_rows.push_back(row);
  }
  std::string want;
  // A plain nested loop serves as the model. The left rows {"9", "d"} and {} are left out as they
  // match nothing; the other three meet 13 right rows each, 39 in all.
  for (const Row& l : {Row{"1", "a"}, Row{"2", "b"}, Row{"1", "c"}}) {
    for (int i = 0; i < 40; ++i) {
      if (std::to_string(i % 3) != l[0]) continue;
      want += l[0] + "," + l[1] + ",y" + std::to_string(i) +
              (i % 5 == 4 ? ",\n" : ",z\n");
    }
  }
  EXPECT_EQ(want, text(DataMerge(left_rows, right_rows, left, right)));

  // Ten more rows without a key take the left side from 5 rows to 15 against the same 40.
  Rows more_left_rows = left_rows;
  for (int i = 0; i < 10; ++i) more_left_rows.push_back(Row{});
  EXPECT_EQ(want, text(DataMerge(more_left_rows, right_rows, left, right)));
}

// A writer of a document of its own gives back the row index of the
// relations that only the joins before the last read: both destinations
// still get the whole result, and the echo is unchanged, whichever
// relations the query names again, on one thread and on several.
TEST(ResultWriter, GivesBackWhatOnlyTheJoinsBeforeTheLastRead) {
  const char kRelations[] =
      "A(a int, x int)\n1,2\n3,4\n\nB(a int, b int)\n1,5\n3,6\n\n"
      "C(b int, y int)\n5,7\n6,8\n6,9\n";
  const char* const queries[] = {
      "join(A,B,C)",   "join(A,B,A)",   "join(A,A,B,C)", "join(C,B,A)",
      "join(A,Z,B,C)", "join(B,C,B,C)", "join(A,B)",
  };
  for (const char* query : queries) {
    for (std::size_t threads : {1u, 3u}) {
      for (const bool prepared : {false, true}) {
        SCOPED_TRACE(std::string(query) + ", " + std::to_string(threads) +
                     " threads" + (prepared ? ", prepared" : ""));
        Algebra algebra =
            parse<Algebra>(std::string(query) + "\n" + kRelations);
        const std::string want = text(algebra.execute());
        const std::string echo = text(algebra);
        ResultWriter writer(algebra, RunPolicy{threads, true}, true);
        if (prepared) writer.prepare();
        for (int destination = 0; destination < 2; ++destination) {
          std::ostringstream out;
          writer.write(out);
          EXPECT_EQ(want, out.str());
        }
        EXPECT_EQ(echo, text(algebra));
      }
    }
  }
}
