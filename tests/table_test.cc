#include "table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "rows/extent.h"
#include "rows/fill.h"
#include "rows/source_text.h"
#include "scan/text_buffer.h"
#include "text.h"

namespace {

// Reads `line` with the row reader on a string stream, as a data line is read.
Row read_row(const std::string& line) {
  std::istringstream in(line);
  Row row;
  in >> row;
  return row;
}

}  // namespace

TEST(Attribute, EqualOnlyWhenNameAndTypeAreEqual) {
  const Attribute id{"id", "int"};
  EXPECT_TRUE(id == (Attribute{"id", "int"}));
  EXPECT_FALSE(id == (Attribute{"id", "char(10)"}));
  EXPECT_FALSE(id == (Attribute{"ID", "int"}));
  EXPECT_FALSE(id == (Attribute{"id", "int "}));
}

TEST(TableHead, ReadsNamesTypesAndLooseLayouts) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Student(sid int, name char(20))", "Student(sid int, name char(20))"},
      {"T(a int b int)", "T(a int, b int)"},
      {"T(a int,b int)", "T(a int, b int)"},
      {"T( a int ,b int )", "T(a int, b int)"},
      {"T\n(\na\nint\n,\nb\nchar(20)\n)", "T(a int, b char(20))"},
      {"  \n\nT  (a int)", "T(a int)"},
      {"(a int)", "(a int)"},
      {"T(id1 int)", "T(id int)"},
      {"T(A1 B2)", "T(A B2)"},
      {"T(a )", "T(a )"},
      {"T(a ,b int)", "T(a , b int)"},
      {"T(a int,)", "T(a int)"},
      {"T(a int(3),b int)", "T(a int(3), b int)"},
      {"T(a x(y(z))", "T(a x(y(z))"},
      // The ")" of "T()" ends an empty attribute name, so the list goes on.
      {"T()\nb c,)", "T( b, c )"},
      {"T(a int)\r\n", "T(a int)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, text(parse<TableHead>(c.in)));
  }
}

TEST(TableHead, MalformedHeadsNameTheOffendingCharacter) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"T1(a int)", "Format error: '(' expected, '1' got instead."},
      {"my_rel(a int)", "Format error: '(' expected, '_' got instead."},
      {"T a int", "Format error: '(' expected, 'a' got instead."},
      {"", "Format error: '(' expected, 'end of input' got instead."},
      {"T", "Format error: '(' expected, 'end of input' got instead."},
      {"T(a numeric(10,2))", "Format error: ')' expected, ',' got instead."},
      {"T(a char( 20))", "Format error: ')' expected, ' ' got instead."},
      // A byte that is not printable is shown escaped, so that the message
      // stays one line.
      {"T(a char(20\n, b int)",
       "Format error: ')' expected, '\\x0A' got instead."},
      {"T(a char(20",
       "Format error: ')' expected, 'end of input' got instead."},
      // A list that the input ends before its ")" cannot be completed.
      {"T(a int", "Format error: ')' expected, 'end of input' got instead."},
      {"T(a int,", "Format error: ')' expected, 'end of input' got instead."},
      {"T(", "Format error: ')' expected, 'end of input' got instead."},
      {"T(a)", "Format error: ')' expected, 'end of input' got instead."},
      {"T(a int, )\n",
       "Format error: ')' expected, 'end of input' got instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, read_error<TableHead>(c.in));
  }
}

TEST(TableHead, KeepsWhatWasReadBeforeAFormatError) {
  std::istringstream in("T(a int, b char(2 0))");
  TableHead head;
  EXPECT_THROW(in >> head, std::logic_error);
  EXPECT_EQ("T(a int)", text(head));
  EXPECT_EQ('0', in.get());
}

TEST(Row, SplitsAtEveryByteThatIsNoValueCharacter) {
  const struct {
    const char* line;
    Row want;
  } cases[] = {
      {"1,Anna", {"1", "Anna"}},
      {"1, Anna", {"1", "Anna"}},
      {"1 ,2", {"1", "", "2"}},
      {"1,,2", {"1", "", "2"}},
      {"1,2,", {"1", "2", ""}},
      {",1", {"", "1"}},
      {"3.5", {"3", "5"}},
      {"-5", {"", "5"}},
      {"a;b c", {"a", "b", "c"}},
      {"O'Neil", {"O'Neil"}},
      {"'a b'", {"'a", "b'"}},
      {"\xE1"
       "b",
       {"", "b"}},
      {"x", {"x"}},
      {",", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, read_row(c.line));
    // The rows reader splits a data line the same way.
    const Rows rows = parse<Rows>(c.line);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.want, rows[0].to_row());
  }
}

TEST(Rows, ReadsDataLinesUpToABlankLine) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"T(a int)\n1\n2\n\n3\n", "T(a int)\n1\n2\n"},
      {"T(a int)\n\n\n1\n2\n", "T(a int)\n1\n2\n"},
      {"T(a int) \t\n 1, x \n", "T(a int)\n1,x\n"},
      {"T(a int)x\n1\n", "T(a int)\nx\n1\n"},
      {"T(a int)\n1\n2", "T(a int)\n1\n2\n"},
      {"T(a int)\n1\n \t \n2\n", "T(a int)\n1\n"},
      {"T(a int)\n", "T(a int)\n"},
      {"T(a int, b char(2))\r\n1,x\r\n\r\n2,y\r\n",
       "T(a int, b char(2))\n1,x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, text(parse<Table>(c.in)));
  }
}

// Text in memory is read in place rather than line by line, by one thread or
// in pieces by several; all must give the same rows, stream state and
// position.
TEST(Rows, ReadInPlaceAsFromAnyStream) {
  std::vector<std::string> cases = {
      "T(a int)\n1\n2\n\n3\n",
      "T(a int)\n1\n2\n\n3\n\n4\n \n5\n",
      "T(a int)\n1\n2",
      "T(a int)\n1\n2\n",
      "T(a int)\n1\n  ",
      "T(a int)\n1\n \t \n2\n",
      "T(a int)\n",
      "T(a int)",
      "T(a int)\n\n",
      "T(a int)\r\n1,x\r\n\r\n",
      "T(a int)\n1, 2 ,3\n1,,2,\n,\n-5;x\n",
      "T(a int)\nO'Neil,\341b\n",
      // Lines that are kept where they are, then some that are not.
      "T(a int)\n1,2\n3,4\n5, 6\n7,8\n 9\n10 \n11\n",
      "T(a int)\n,1\n2,\n,\n3\n",
      std::string("T(a int)\n1\n2\0003\n4\n\0", 18),
      // Values longer than the blocks the reader scans at a time.
      "T(a int)\n" + std::string(70, 'x') + ",1\n2," + std::string(130, 'y') +
          "\n3 \n" + std::string(64, 'z') + "\n",
      // Value ends at every offset of a block.
      [] {
        std::string rows = "T(a int)\n";
        for (int i = 0; i < 70; ++i) rows += "12,345,678\n";
        return rows;
      }(),
  };
  // The bytes just outside the letters and digits end a value, where the
  // reader scans a whole block at once too: each on a first line that has a
  // block's worth of text after it.
  for (const char* end :
       {"/", ":", "@", "[", "`", "{", "\x7f", "\x80", "\xff", "\x01", "\""}) {
    cases.push_back("T(a int)\n09AZaz" + std::string(end) + "x\n" +
                    std::string(64, '1') + "\n");
  }
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    std::istringstream by_lines(c);
    Table want;
    by_lines >> want;

    const int want_next = [&] {
      std::istringstream again(c);
      Table t;
      again >> t;
      again.clear();
      return again.get();
    }();
    // In place by one thread, and in pieces of lines by several.
    for (std::size_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " thread(s)");
      TextBuffer buffer(owned_text(c), RunPolicy{threads, true});
      std::istream in_place(&buffer);
      Table got;
      read_head(in_place, got.head, &buffer);
      read_rows(in_place, got.rows, &buffer);

      EXPECT_EQ(want.rows, got.rows);
      EXPECT_EQ(by_lines.rdstate(), in_place.rdstate());
      in_place.clear();
      EXPECT_EQ(want_next, in_place.get());
    }
  }
}

// Rows that all hold as many values are kept by their width however they
// are read; a row of another width among them turns them all to rows kept
// row by row.
TEST(Rows, ReadAsRowsOfOneWidthWhileAllHoldAsManyValues) {
  // Enough lines to be read in pieces, one of them replaced.
  const auto lines = [](std::size_t at, const char* line) {
    std::string text = "T(a int, b int)\n";
    for (std::size_t i = 0; i < 24; ++i) {
      text += i == at ? std::string(line) : std::to_string(i) + ",x";
      text += "\n";
    }
    return text;
  };
  const struct {
    std::string in;
    bool one_width;
  } cases[] = {
      {lines(99, ""), true},
      {lines(5, "5, x"), true},      // not in written form
      {lines(0, "0"), false},        // short, first
      {lines(12, "12,x,y"), false},  // long, in the middle
      {lines(23, "23"), false},      // short, last
      {lines(17, "17 ,x,"), false},  // long, not in written form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.one_width, parse<Table>(c.in).rows.one_width());
    for (std::size_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " thread(s)");
      TextBuffer buffer(owned_text(c.in), RunPolicy{threads, true});
      std::istream in_place(&buffer);
      Table got;
      read_head(in_place, got.head, &buffer);
      read_rows(in_place, got.rows, &buffer);
      EXPECT_EQ(c.one_width, got.rows.one_width());
      EXPECT_EQ(parse<Table>(c.in).rows, got.rows);
    }
  }
}

TEST(Rows, KeepEachValueApartFromTheTextItIsWrittenAs) {
  // Rows written alike that hold different values.
  const Rows one_value_with_comma = {{"a,b"}};
  const Rows two_values = {{"a", "b"}};
  const Rows no_values = {{}};
  const Rows one_empty_value = {{""}};
  EXPECT_EQ(text(one_value_with_comma), text(two_values));
  EXPECT_NE(one_value_with_comma, two_values);
  EXPECT_EQ(text(no_values), text(one_empty_value));
  EXPECT_NE(no_values, one_empty_value);

  // Joined rows keep the boundaries of both parts.
  Rows built;
  built.add_row(two_values[0], no_values[0]);
  built.add_row(no_values[0], one_empty_value[0]);
  built.add_row(one_value_with_comma[0], two_values[0]);
  built.add_row(one_empty_value[0], one_empty_value[0]);
  built.add_row(no_values[0], no_values[0]);
  EXPECT_EQ((Row{"a,b", "a", "b"}), built[2].to_row());
  EXPECT_EQ((Rows{{"a", "b"}, {""}, {"a,b", "a", "b"}, {"", ""}, {}}), built);
  EXPECT_EQ("a,b\n\na,b,a,b\n,\n\n", text(built));
}

TEST(Rows, MakeRoomPastAnyVectorAsMemoryThatRunsOut) {
  // Counts of 64 bits, such as a join's, which no size_t of 32 bits holds.
  constexpr std::uint64_t kAll = UINT64_MAX;
  const struct {
    std::uint64_t rows, values, bytes;
  } cases[] = {{1, 1, kAll}, {1, kAll, 2}, {kAll, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rows << " " << c.values << " " << c.bytes);
    Rows::Extent extent;
    extent.rows = c.rows;
    extent.values = c.values;
    extent.bytes = c.bytes;
    Rows rows;
    EXPECT_THROW(rows.make_room({extent}), std::bad_alloc);
  }
}

TEST(Table, LeavesTheStreamUnfailedOnlyAfterABlankLine) {
  std::istringstream ended_by_blank("T(a int)\n1\n\n");
  Table t;
  ended_by_blank >> t;
  EXPECT_FALSE(ended_by_blank.fail());

  std::istringstream ended_by_input("T(a int)\n1\n");
  Table u;
  ended_by_input >> u;
  EXPECT_TRUE(ended_by_input.fail());
}

TEST(Table, WritesHeadLineThenOneLinePerRow) {
  const Table t{{"T", {{"a", "int"}, {"b", "char(20)"}}},
                {{"1", "x"}, {"2", "y"}}};
  EXPECT_EQ("T(a int, b char(20))\n1,x\n2,y\n", text(t));

  const Table empty_parts{{"T", {{"a", "int"}, {"b", ""}}},
                          {{"1", ""}, {"", "2"}}};
  EXPECT_EQ("T(a int, b )\n1,\n,2\n", text(empty_parts));

  EXPECT_EQ("()\n", text(Table()));
}

TEST(Table, ReadsBackWhatItWrites) {
  const Table tables[] = {
      {{"T", {{"a", "int"}, {"b", "char(20)"}}}, {{"1", "x"}, {"2", "y"}}},
      {{"Names", {{"n", "x(y(z)"}}}, {{"O'Neil"}, {"'quoted'"}}},
      {{"E", {{"a", "int"}, {"b", ""}, {"c", "int"}}},
       {{"1", "", ""}, {"", "", "3"}}},
      {{"NoRows", {{"a", "A1"}}}, {}},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(text(t));
    const Table back = parse<Table>(text(t));
    EXPECT_EQ(text(t), text(back));
    EXPECT_EQ(t.rows, back.rows);
    EXPECT_EQ(t.head.header, back.head.header);
  }
}
