#include "join/join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "join/plan.h"
#include "policy/policy.h"
#include "table.h"
#include "text.h"

namespace {

const Engine kEngines[] = {Engine::kRightIndex, Engine::kLeftGroups};

const char* name_of(Engine engine) {
  return engine == Engine::kRightIndex ? "right index" : "left groups";
}

// How an engine is built and its matches produced: on the paths of large
// work too, however few the rows.
struct Evaluation {
  std::size_t ranges;
  std::size_t build_threads;
  bool large_paths = false;
};

std::string described(Evaluation how) {
  return std::to_string(how.ranges) + " range(s), built by " +
         std::to_string(how.build_threads) + " thread(s)" +
         (how.large_paths ? " on the large paths" : "");
}

// Returns the rows that `engine`, built on `how.build_threads` threads,
// gives for the join, produced in `how.ranges` ranges of left rows that are
// then put back in order.
Rows joined_by(Engine engine, const Rows& left_rows, const Rows& right_rows,
               const Header& left, const Header& right, Evaluation how) {
  const JoinPlan plan = plan_join(left, right);
  const std::unique_ptr<JoinEngine> built =
      build_engine(engine, left_rows, right_rows, plan,
                   RunPolicy{how.build_threads, true, how.large_paths});
  // Each range into rows of its own, as threads would find them, then all
  // in order.
  Rows result;
  for (const RowRange& range : split_rows(left_rows.size(), how.ranges)) {
    Rows part;
    produce_matches(*built, left_rows, range, part);
    for (RowView row : part) result.add_row(row, RowView(nullptr, nullptr, 0));
  }
  return result;
}

struct Case {
  const char* what;
  Header left;
  Rows left_rows;
  Header right;
  Rows right_rows;
  const char* want;
};

// Rows numbered from 0 to `count` - 1, the key being the number modulo
// `keys`, spelt as text in two values so that every key is encoded into a
// buffer of its own.
Rows numbered(int count, int keys, const char* tag) {
  Rows rows;
  for (int i = 0; i < count; ++i) {
    const std::string key = "k" + std::to_string(i % keys);
    rows.push_back(Row{key, key + "x", tag + std::to_string(i)});
  }
  return rows;
}

std::string numbered_join(int left_count, int right_count, int keys) {
  std::string want;
  for (int l = 0; l < left_count; ++l) {
    for (int r = 0; r < right_count; ++r) {
      if (l % keys != r % keys) continue;
      const std::string key = "k" + std::to_string(l % keys);
      want += key + "," + key + "x,l" + std::to_string(l) + ",r" +
              std::to_string(r) + "\n";
    }
  }
  return want;
}

}  // namespace

// Left rows of a batch whose matches are more than a batch lists, beside
// rows that have a few and rows that have none: every match comes, in
// order, however the left rows are cut into ranges.
TEST(JoinEngine, RowsWithThousandsOfMatchesGiveThemAllInOrder) {
  const Header left = {{"p", "t"}, {"q", "t"}, {"x", "t"}};
  const Header right = {{"p", "t"}, {"q", "t"}, {"y", "t"}};
  const Rows left_rows = numbered(24, 4, "l");
  Rows right_rows = numbered(2100, 2, "r");
  for (int i = 0; i < 3; ++i) right_rows.push_back(Row{"k2", "k2x", "s"});
  std::string want;
  for (RowView l : left_rows) {
    for (RowView r : right_rows) {
      if (l[0] != r[0]) continue;
      want += std::string(l.line()) + "," + std::string(r[2]) + "\n";
    }
  }
  for (Engine engine : kEngines) {
    for (Evaluation how : {Evaluation{1, 1}, Evaluation{5, 3}}) {
      SCOPED_TRACE(name_of(engine) + std::string(", ") +
                   std::to_string(how.ranges) + " range(s)");
      EXPECT_EQ(want, text(joined_by(engine, left_rows, right_rows, left, right,
                                     how)));
    }
  }
}

// Each engine on its own, whatever the choice between them would be, built
// by one thread or several, and produced in one range or several.
TEST(JoinEngine, EveryEngineGivesTheRowsOfTheJoin) {
  const Header kv = {{"k", "int"}, {"v", "int"}};
  const Header kw = {{"k", "int"}, {"w", "int"}};
  const Header two_keys = {{"a", "int"}, {"b", "int"}};
  const Header numbered_left = {{"p", "t"}, {"q", "t"}, {"x", "t"}};
  const Header numbered_right = {{"p", "t"}, {"q", "t"}, {"y", "t"}};
  const std::string past_batches = numbered_join(40, 30, 7);
  Header wide = {{"k", "int"}};
  for (char name = 'A'; name < 'A' + 11; ++name) {
    wide.push_back({std::string(1, name), "int"});
  }
  const Case cases[] = {
      {"duplicates on both sides",
       kv,
       {{"1", "a"}, {"1", "b"}, {"2", "c"}},
       kw,
       {{"1", "x"}, {"3", "z"}, {"1", "y"}},
       "1,a,x\n1,a,y\n1,b,x\n1,b,y\n"},
      {"missing values never match and append empty",
       kv,
       {{}, {"1"}, {"2", "b", "extra"}},
       {{"k", "int"}, {"w", "int"}, {"z", "int"}},
       {{}, {"1"}, {"2", "w"}},
       "1,,\n2,b,extra,w,\n"},
      {"an attribute twice on the right is appended twice",
       kv,
       {{"1", "a"}},
       {{"w", "int"}, {"k", "int"}, {"w", "int"}},
       {{"x", "1"}, {"y", "2"}},
       "1,a,x,x\n"},
      {"an attribute twice on the left is matched at its first place",
       {{"k", "int"}, {"k", "int"}},
       {{"1", "2"}, {"2", "1"}},
       kw,
       {{"1", "x"}},
       "1,2,x\n"},
      {"an attribute of another type is not shared",
       kv,
       {{"1", "a"}},
       {{"k", "char(1)"}, {"w", "int"}},
       {{"2", "x"}, {"1", "y"}},
       "1,a,2,x\n1,a,1,y\n"},
      {"no shared attribute gives every pair, left rows outermost",
       {{"a", "int"}},
       {{"1"}, {"2"}},
       {{"b", "int"}},
       {{"x"}, {"y"}},
       "1,x\n1,y\n2,x\n2,y\n"},
      {"an empty left side", kv, {}, kw, {{"1", "x"}}, ""},
      {"an empty right side", kv, {{"1", "a"}}, kw, {}, ""},
      {"a right side that appends nothing",
       {{"k", "int"}},
       {{"1"}},
       {{"k", "int"}},
       {{"1"}, {"1"}, {"2"}, {"3"}},
       "1\n1\n"},
      {"a 16-digit number stays apart from an empty value",
       two_keys,
       {{"", "0000000000000015"}, {"0000000000000000", ""}},
       two_keys,
       {{"0000000000000000", ""}},
       "0000000000000000,\n"},
      {"a short key stays apart from a number of 8 to 16 digits",
       {{"k", "int"}},
       {{"00"}, {"000012336"}},
       {{"k", "int"}},
       {{"000012336"}, {"0000"}},
       "000012336\n"},
      {"right rows of only their key append empty values",
       {{"k", "int"}},
       {{"1"}, {"2"}},
       wide,
       {{"1"}, {"2"}, {"1"}},
       "1,,,,,,,,,,,\n1,,,,,,,,,,,\n2,,,,,,,,,,,\n"},
      {"a missing value is no empty value",
       two_keys,
       {{"1"}, {""}, {"", ""}, {}},
       two_keys,
       {{"1", ""}, {"", ""}, {""}},
       ",\n"},
      {"tuples of numbers too large to pack together stay apart",
       two_keys,
       {{"1", "9999999999999999"}},
       two_keys,
       {{"1", "8888888888888888"}, {"1", "9999999999999999"}},
       "1,9999999999999999\n"},
      {"keys of 17 and 18 digits are compared as written",
       {{"k", "int"}},
       {{"28014398509481984"}, {"100000000000000000"}},
       kw,
       {{"010000000000000000", "a"}, {"28014398509481984", "b"}},
       "28014398509481984,b\n"},
      {"keys of 20 digits are compared as written",
       {{"k", "int"}},
       {{"12345678901234567890"}, {"99999999999999999999"}},
       kw,
       {{"12345678901234567890", "b"}, {"012345678901234567890", "c"}},
       "12345678901234567890,b\n"},
      {"an empty appended value among others",
       kv,
       {{"1", "a"}, {"2", "b"}},
       kw,
       {{"2", "x"}, {"1", ""}, {"1", "y"}},
       "1,a,\n1,a,y\n2,b,x\n"},
      {"more left rows than fill a few batches", numbered_left,
       numbered(40, 7, "l"), numbered_right, numbered(30, 7, "r"),
       past_batches.c_str()},
  };
  for (const Case& c : cases) {
    for (Engine engine : kEngines) {
      for (Evaluation how :
           {Evaluation{1, 1}, Evaluation{3, 1}, Evaluation{3, 3},
            Evaluation{1, 8}, Evaluation{1, 1, true}, Evaluation{3, 8, true}}) {
        SCOPED_TRACE(std::string(c.what) + ", " + name_of(engine) + ", " +
                     described(how));
        EXPECT_EQ(c.want, text(joined_by(engine, c.left_rows, c.right_rows,
                                         c.left, c.right, how)));
      }
    }
  }
}

// A large right side is indexed in parts even on one thread; its matches
// are those of the index built on several. The values that such rows
// append are read where the rows keep them, past their key, and each
// joined row's values are those of its text. The large paths take a few
// thousand rows there.
TEST(JoinEngine, ALargeRightSideGivesTheSameMatchesOnOneThreadAsOnSeveral) {
  const Header left = {{"k", "int"}};
  const Header right = {{"k", "int"}, {"v", "int"}};
  Rows right_rows;
  constexpr int kRightRows = 5000;
  for (int i = 0; i < kRightRows; ++i) {
    // Every key but those of the last thousand rows is unique; those share
    // ten keys, a hundred rows each, whose matches keep file order.
    const int key = i < kRightRows - 1000 ? i : i % 10;
    right_rows.push_back(Row{std::to_string(key), std::to_string(i)});
  }
  Rows left_rows;
  for (int key : {7, 0, kRightRows - 2000, -1, 3, kRightRows + 5, 1234, 3000,
                  3500, 3900}) {
    left_rows.push_back(Row{std::to_string(key)});
  }
  const std::string one = text(joined_by(
      Engine::kRightIndex, left_rows, right_rows, left, right, {1, 1, true}));
  EXPECT_EQ(one, text(joined_by(Engine::kRightIndex, left_rows, right_rows,
                                left, right, {3, 8, true})));
  EXPECT_EQ(one, text(joined_by(Engine::kRightIndex, left_rows, right_rows,
                                left, right, {1, 1})));
  // Key 7: its own row, then the shared rows with 7 at their end, in order.
  std::string want_seven = "7,7\n";
  for (int i = kRightRows - 1000; i < kRightRows; ++i) {
    if (i % 10 == 7) want_seven += "7," + std::to_string(i) + "\n";
  }
  EXPECT_EQ(0u, one.find(want_seven));
  EXPECT_NE(std::string::npos, one.find("\n1234,1234\n"));
  EXPECT_EQ(std::string::npos, one.find("-1,"));
  EXPECT_EQ(std::string::npos, one.find(std::to_string(kRightRows + 5)));

  const JoinPlan plan = plan_join(left, right);
  const std::unique_ptr<JoinEngine> built =
      build_engine(Engine::kRightIndex, left_rows, right_rows, plan,
                   RunPolicy{4, true, true});
  ASSERT_TRUE(built->reads_rows());
  Rows joined;
  produce_matches(*built, left_rows, RowRange{0, left_rows.size()}, joined);
  ASSERT_EQ(std::count(one.begin(), one.end(), '\n'),
            static_cast<std::ptrdiff_t>(joined.size()));
  for (RowView row : joined) {
    ASSERT_EQ(2u, row.size());
    EXPECT_EQ(std::string(row.line()),
              std::string(row[0]) + "," + std::string(row[1]));
  }
  EXPECT_EQ("1234", std::string(joined[joined.size() - 4][1]));
}

// Built on several threads, the index sorts keys into lists by part, each
// piece of rows with room for a little more than its share of a part; a
// few keys of many rows crowd their parts far past that room, and their
// matches still come in file order.
TEST(JoinEngine, KeysOfManyRowsKeepFileOrderPastTheirShareOfAPart) {
  const Header left = {{"k", "int"}};
  const Header right = {{"k", "int"}, {"v", "int"}};
  constexpr int kRightRows = 60000;
  Rows right_rows;
  std::string want_two;
  for (int i = 0; i < kRightRows; ++i) {
    right_rows.push_back(Row{std::to_string(i % 3), std::to_string(i)});
    if (i % 3 == 2) want_two += "2," + std::to_string(i) + "\n";
  }
  const Rows left_rows = {Row{"2"}, Row{"5"}, Row{"0"}};
  const std::string alone = text(joined_by(Engine::kRightIndex, left_rows,
                                           right_rows, left, right, {1, 1}));
  EXPECT_EQ(0u, alone.find(want_two));
  const std::string parted = text(joined_by(Engine::kRightIndex, left_rows,
                                            right_rows, left, right, {3, 8}));
  // Compared whole, without the long report of a difference in 600 kB.
  const auto differ =
      std::mismatch(alone.begin(), alone.end(), parted.begin(), parted.end());
  EXPECT_TRUE(differ.first == alone.end() && differ.second == parted.end())
      << "the texts differ from byte " << (differ.first - alone.begin());
}

TEST(JoinEngine, ChoosesTheLeftWhenItIsSmallAndTheRightMuchLarger) {
  EXPECT_EQ(Engine::kLeftGroups, choose_engine(1000, 4000000));
  EXPECT_EQ(Engine::kRightIndex, choose_engine(1000000, 4000000));
  EXPECT_EQ(Engine::kRightIndex, choose_engine(1000, 3999));
}

TEST(JoinEngine, SplitsLeftRowsIntoConsecutiveRanges) {
  const struct {
    std::size_t rows;
    std::size_t count;
    const char* want;
  } cases[] = {
      {10, 3, "0-3 3-6 6-10"}, {2, 5, "0-1 1-2"}, {0, 4, "0-0"}, {7, 1, "0-7"}};
  for (const auto& c : cases) {
    std::string got;
    for (const RowRange& range : split_rows(c.rows, c.count)) {
      if (!got.empty()) got += ' ';
      got += std::to_string(range.begin) + "-" + std::to_string(range.end);
    }
    EXPECT_EQ(c.want, got) << c.rows << " rows in " << c.count;
  }
}
