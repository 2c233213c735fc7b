#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "algebra.h"
#include "policy/policy.h"
#include "query/plan.h"
#include "records/record.h"
#include "rows/source_text.h"
#include "scan/reporter.h"
#include "scan/seen.h"
#include "table.h"
#include "tasks/tasks.h"
#include "utils.h"

namespace {

// `offset` of `text` as LINE:COLUMN, or "none" for kNoOffset.
std::string place(const std::string& text, std::size_t offset) {
  if (offset == kNoOffset) return "none";
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// Everything the readers report, as text: one line per report, offsets
// shown as line:column of `text`.
class Transcript : public Reporter {
 public:
  explicit Transcript(const std::string& text) : text_(text) {}

  void query_line(std::size_t begin, std::size_t end) override {
    say("query line " + at(begin) + " to " + at(end));
  }
  void query_name(std::size_t start, std::size_t ender) override {
    say("name " + at(start) + " ended at " + at(ender));
  }
  void query_name_dropped(std::size_t start, std::size_t end) override {
    say("name " + at(start) + " dropped at " + at(end));
  }
  void block(std::size_t begin) override { say("block " + at(begin)); }
  void attribute(std::size_t name_begin, std::size_t ender) override {
    say("attribute " + at(name_begin) + " ended at " + at(ender));
  }
  void head_closed(std::size_t at_byte) override {
    say("closed " + at(at_byte));
  }
  void rows(std::vector<RowPlace> rows) override {
    for (const RowPlace& row : rows) {
      say("row " + at(row.begin) + " to " + at(row.end) +
          (row.odd_end == kNoOffset ? "" : " odd " + at(row.odd_end)));
    }
  }
  void rows_end(std::size_t at_byte) override { say("end " + at(at_byte)); }

  std::string said;

 private:
  std::string at(std::size_t offset) const { return place(text_, offset); }

  void say(const std::string& line) { said += line + "\n"; }

  const std::string& text_;
};

// Reads `text` as a run does on `threads` threads, telling `reporter`;
// returns whether it read without error.
bool read(const std::string& text, Algebra& algebra, Reporter& reporter,
          std::size_t threads = 1) {
  try {
    read_document(owned_text(text), algebra, RunPolicy{threads, true},
                  &reporter);
  } catch (const FormatError&) {
    return false;
  }
  return true;
}

// The findings of a check of `text` on `threads` threads, one a line, each
// with its offset.
std::string check(const std::string& text, std::size_t threads = 1) {
  Seen seen;
  Algebra algebra;
  EXPECT_TRUE(read(text, algebra, seen, threads));
  const QueryPlan plan = algebra.plan();
  const QuerySizes sizes = count_sizes(plan, RunPolicy{threads, true});
  std::string shown;
  for (const Record& f :
       judge(text, algebra, seen, plan, sizes, RunPolicy{threads, true})) {
    shown += place(text, f.offset) +
             (f.kind == Record::Kind::kNote ? " note: " : " warning: ") +
             f.message + "\n";
  }
  return shown;
}

}  // namespace

TEST(Reporter, HearsWhereEachPartOfTheFileLies) {
  const std::string text =
      "  join(A,B x\n"
      "A(a int, b int)\n"
      " 1,2\n"
      "3.4,5 \n"
      "\n"
      "B(b)\n";
  Transcript transcript(text);
  Algebra algebra;
  EXPECT_FALSE(read(text, algebra, transcript));
  EXPECT_EQ(
      "query line 1:3 to 1:13\n"
      "name 1:8 ended at 1:9\n"
      "name 1:10 ended at 1:11\n"
      "name 1:12 dropped at 1:13\n"
      "block 2:1\n"
      "attribute 2:3 ended at 2:4\n"
      "attribute 2:10 ended at 2:11\n"
      "closed 2:15\n"
      "row 3:2 to 3:5\n"
      "row 4:1 to 4:6 odd 4:2\n"
      "end 6:1\n"
      "block 6:1\n"
      "attribute 6:3 ended at 6:4\n",
      transcript.said);
}

TEST(Checker, FindsTheSameOnEveryNumberOfThreads) {
  // Blocks of a MiB and more are read in pieces; their rows' places must
  // come out in order, the odd ones among them too.
  std::string text = "join(A,B)\nA(id int, x int)\n";
  for (int i = 0; i < 120000; ++i) {
    text += std::to_string(i) + (i % 9999 == 0 ? ",1.5\n" : ",1\n");
  }
  text += "\nB(id int, y int)\n";
  for (int i = 0; i < 120000; ++i) {
    text += (i % 7777 == 0 ? "x" : "") + std::to_string(i) + ",2\n";
  }
  const std::string one = check(text, 1);
  EXPECT_NE(std::string::npos, one.find("'.' ends a value"));
  for (std::size_t threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_EQ(one, check(text, threads));
  }
}

TEST(Checker, TellsWhatWouldHaveMadeAnEmptyJoinMatch) {
  const struct {
    const char* left;
    const char* right;
    const char* want;  // in the finding, or "" for no finding at all
  } cases[] = {
      {"Anna", "anna", "with letter case ignored ('Anna' and 'anna' differ)"},
      {"7", "007", "without leading zeros ('7' and '007' differ)"},
      {"'7'", "7", "without the apostrophes around them"},
      {"7", "8",
       "agrees with a row joined before it on 'k int', so the "
       "result has no rows\n"},
      {"7", "7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    const std::string findings =
        check(std::string("join(A,B)\nA(k int)\n") + c.left +
              "\n\nB(k int, v int)\n" + c.right + ",1\n");
    if (*c.want == '\0') {
      EXPECT_EQ("", findings);
    } else {
      EXPECT_NE(std::string::npos, findings.find(c.want)) << findings;
    }
  }
}

// A name that no relation bears is taken for the nearest relation's name
// only when the two differ in letter case alone, or by at most two bytes
// and by fewer than either name holds.
TEST(Checker, SuggestsOnlyANameThatDiffersByFewBytes) {
  const struct {
    const char* name;
    const char* want;  // the name suggested, or ""
  } cases[] = {
      {"exam", "Exam"}, {"Exan", "Exam"}, {"QQExam", "Exam"}, {"QQQExam", ""},
      {"Ex", ""},       {"Xb", "Ab"},     {"Xy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string findings =
        check(std::string("join(Student,") + c.name +
              ")\nStudent(sid int)\n1\n\nExam(sid int)\n1\n\n"
              "Ab(sid int)\n1\n");
    const std::string unknown =
        std::string("no relation is called '") + c.name + "'";
    const std::size_t at = findings.find(unknown);
    ASSERT_NE(std::string::npos, at) << findings;
    const std::string line = findings.substr(at, findings.find('\n', at) - at);
    const std::size_t mean = line.find("; did you mean '");
    const std::string suggested =
        mean == std::string::npos
            ? ""
            : line.substr(mean + 16, line.size() - mean - 16 - 2);
    EXPECT_EQ(c.want, suggested) << line;
  }
}

TEST(Checker, ToldTrapsAtTheirPlace) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      // A header row, as a CSV export writes it, in any letter case.
      {"join(A)\nA(id int, Name char(9))\nID,name\n1,x\n",
       "3:1 warning: this row holds the attribute names of 'A'"},
      // An intended product is only a note.
      {"join(A,B)\nA(a int)\n1\n\nB(b int)\n2\n",
       "5:1 note: 'B' shares no attribute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string findings = check(c.text);
    EXPECT_EQ(0u, findings.find(c.want)) << findings;
  }
}

TEST(Checker, FindsNothingWhereNothingIsAmiss) {
  const char* const cases[] = {
      "join\nA(a int)\n1\n",
      "join(\nA(a int)\n1\n",
      // A head line spread over lines, each part whole.
      "join(A,B)\nA(a int,\n  b int)\n1,2\n\nB(b int, c int)\n2,3\n",
      // Blank lines after the last relation, and CR LF.
      "join(A)\nA(a int)\n1\n\n\n \n",
      "join(A,B)\r\nA(a int)\r\n1\r\n\r\nB(a int)\r\n1\r\n\r\n",
      // A relation without rows, not in the query, at the end.
      "join(A)\nA(a int)\n1\n\nB(b int)\n",
      // Shared letters of attributes that pair anyway.
      "join(A,B)\nA(id int, sid int)\n1,1\n\nB(sid int, studentid int)\n1,2\n",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ("", check(c));
  }
}

// One slip is one finding: what follows from it is told with it, not as
// findings of its own.
TEST(Checker, ToldOnceWhatFollowsFromOneSlip) {
  const struct {
    const char* text;
    const char* want;  // the one finding
  } cases[] = {
      // No empty line before a head: it and its rows are rows of A, and the
      // product with C that follows is no finding of its own.
      {"join(A,B,C)\nA(a int)\n1\nB(a int, c int)\n1,2\n1,3\n\n"
       "C(c int, d int)\n2,4\n",
       "4:1 warning: this looks like the head line of 'B', but no empty line "
       "stands before it: it and its 2 rows are read as rows of 'A', and 'B' "
       "is no relation; put an empty line before it\n"},
      // A relation without rows takes the next head as its row.
      {"join(A,B)\nA(a int)\n\nB(b int)\n1\n",
       "4:1 warning: this looks like a head line, but it is read as a row of "
       "'A', which has no rows of its own, and so is the row after it; give "
       "that relation a row, or remove it\n"},
      // The rows of two encodings, told once for the file.
      {"join(A)\nA(a int, b int)\n1,x\xC3\xA9\n2,x\xE9\n3,y\xE9\n",
       "4:4 warning: the rows mix two encodings: UTF-8 on line 3 "
       "('\\xC3\\xA9') and a single-byte one such as Latin-2 on line 4 "
       "('\\xE9'); save the file in one encoding (3 rows hold such bytes, "
       "which end values as ',' does)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, check(c.text));
  }
}

// Rows separated by tabs or ';' read as meant, and get one note for their
// relation; a row that does not read as meant keeps its warning.
TEST(Checker, NotesRowsSeparatedByTabsOrSemicolons) {
  const struct {
    const char* rows;  // of A(a int, b int, c int)
    const char* want;
  } cases[] = {
      {"1\t2\t3\n4\t\t6\n", "3:1 note: the rows of 'A' are separated by tabs"},
      {"1;2;3\n4;5,6\n", "3:1 note: the rows of 'A' are separated by ';'"},
      // Four values where the head has three.
      {"1;2;3,5\n", "3:1 warning: this row has 4 values"},
      // A blank that ends a value comes before the tab.
      {"1 x\t2\n", "3:2 warning: ' ' ends a value just as ',' does"},
      // A ';' among commas reads as meant too.
      {"1,2;3\n", "3:1 note: the rows of 'A' are separated by ';'"},
      // A tab and a '.' end the values of a row of the head's size.
      {"1\t2.5\n", "3:2 warning: '\\x09' ends a value"},
      // A '.' in a row among tab-separated ones.
      {"1\t2\t3\n4\t5.5\t6\n",
       "3:1 note: the rows of 'A' are separated "
       "by tabs, as a spreadsheet copies them: natjoin reads a tab as it reads "
       "',', so they read as meant; nothing to change\n4:1 warning: this row "
       "has 4 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string findings =
        check(std::string("join(A)\nA(a int, b int, c int)\n") + c.rows);
    EXPECT_EQ(0u, findings.find(c.want)) << findings;
  }
}

// Attributes of two heads that would pair but for the letter case of their
// names, and a product whose attributes look alike.
TEST(Checker, NamesAttributesThatLookAlike) {
  const struct {
    const char* left;   // the attribute of A
    const char* right;  // the attribute of B
    const char* want;   // in the finding about B, or "" for a plain product
  } cases[] = {
      {"sid int", "SID int",
       "5:1 warning: 'SID int' here and 'sid int' before it differ only in "
       "letter case"},
      {"Sid int", "sID INT", "'sID INT' here and 'Sid int' before it differ"},
      {"id int", "studentid int",
       "; 'studentid int' here looks like 'id int' before it: give both one "
       "name to pair them"},
      {"studentno int", "studentid int", "looks like 'studentno int'"},
      {"code int", "zipcode int", "looks like 'code int'"},
      // Of other types, or alike in too few letters.
      {"id int", "studentid char(5)", ""},
      {"sno int", "cno int", ""},
      {"a int", "name int", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    const std::string findings = check(std::string("join(A,B)\nA(") + c.left +
                                       ")\n1\n\nB(" + c.right + ")\n2\n");
    if (*c.want == '\0') {
      EXPECT_EQ(
          "5:1 note: 'B' shares no attribute with the relations joined before "
          "it: each row so far is paired with its one row\n",
          findings);
    } else {
      EXPECT_NE(std::string::npos, findings.find(c.want)) << findings;
    }
  }
}
