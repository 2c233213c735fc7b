#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "algebra.h"
#include "policy/policy.h"
#include "query/count.h"
#include "query/plan.h"
#include "table.h"
#include "tasks/tasks.h"
#include "text.h"

namespace {

// How many rows execute() gives for the first `count` names of `algebra`.
std::size_t prefix_rows(const Algebra& algebra, std::size_t count) {
  Algebra prefix;
  prefix.names.assign(algebra.names.begin(),
                      algebra.names.begin() + static_cast<long>(count));
  prefix.tables = algebra.tables;
  return prefix.execute().rows.size();
}

// The sizes of the steps of `algebra` as count_sizes() counts them.
QuerySizes sizes_of(const Algebra& algebra, RunPolicy policy = {},
                    std::size_t budget = RunPolicy::kCountBudget) {
  return count_sizes(plan_query(algebra.names, algebra.tables), policy, budget);
}

// Checks that every step of `algebra`, counted on `policy`, has
// exactly the rows that execute() gives for its prefix of names.
void expect_exact_sizes(const Algebra& algebra, RunPolicy policy) {
  const QuerySizes sizes = sizes_of(algebra, policy);
  ASSERT_EQ(algebra.names.size() < 2 ? 0 : algebra.names.size() - 1,
            sizes.steps.size());
  for (std::size_t i = 0; i < sizes.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(Count(prefix_rows(algebra, i + 2)), sizes.steps[i].rows);
    EXPECT_FALSE(sizes.steps[i].at_least);
  }
  const std::size_t rows =
      algebra.names.empty() ? 0 : prefix_rows(algebra, algebra.names.size());
  EXPECT_EQ(Count(rows), sizes.result.rows);
  EXPECT_FALSE(sizes.result.at_least);
}

// A relation named `name` with one attribute `attribute int` and `rows`
// rows 0 to rows - 1.
Table numbered(const std::string& name, const std::string& attribute,
               std::size_t rows) {
  Table table;
  table.head = TableHead{name, Header{Attribute{attribute, "int"}}};
  for (std::size_t i = 0; i < rows; ++i) {
    table.rows.push_back(Row{std::to_string(i)});
  }
  return table;
}

// The product of `count` relations of `rows` rows each, sharing nothing.
Algebra product(std::size_t count, std::size_t rows) {
  Algebra algebra;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "R" + std::to_string(i);
    algebra.names.push_back(name);
    algebra.tables.push_back(numbered(name, "a" + std::to_string(i), rows));
  }
  return algebra;
}

// A document of a few small relations drawn from `random`: few attribute
// names and types, few values (some empty, some numbers that differ only
// by leading zeros), rows a value short or long now and then, and a query
// line that may name a relation twice or one that does not exist.
std::string random_document(std::mt19937& random) {
  const auto pick = [&random](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  const char* names[] = {"a", "b", "c", "d"};
  const char* types[] = {"int", "int", "int", "char(5)"};
  const char* values[] = {"0", "1", "01", "2", ""};
  const std::size_t relations = 2 + pick(3);
  std::string document = "join(";
  const std::size_t length = 1 + pick(5);
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) document += ',';
    document +=
        pick(10) == 0 ? "Z" : std::string(1, char('A' + pick(relations)));
  }
  document += ")\n\n";
  for (std::size_t r = 0; r < relations; ++r) {
    document += std::string(1, char('A' + r)) + "(";
    const std::size_t width = 1 + pick(3);
    for (std::size_t a = 0; a < width; ++a) {
      if (a > 0) document += ", ";
      document += std::string(names[pick(4)]) + " " + types[pick(4)];
    }
    document += ")\n";
    const std::size_t rows = pick(6);
    for (std::size_t row = 0; row < rows; ++row) {
      std::size_t count = width;
      if (pick(5) == 0) count = count + pick(3) - (count > 1 ? 1 : 0);
      std::string line;
      for (std::size_t v = 0; v < count; ++v) {
        if (v > 0) line += ',';
        line += values[pick(5)];
      }
      // An empty line would end the block.
      document += (line.empty() ? "0" : line) + "\n";
    }
    document += "\n";
  }
  return document;
}

}  // namespace

TEST(CountSizes, EqualsTheRowsOfEachPrefix) {
  const char* cases[] = {
      // No names; one name; a product.
      "join()\n\nA(x int)\n1\n",
      "join(A)\n\nA(x int)\n1\n2\n",
      "join(A,B,C)\n\nA(x int)\n1\n2\n\nB(y int)\n1\n2\n3\n\n"
      "C(z int)\n1\n2\n",
      // A step without matches, and the steps after it.
      "join(A,B,C)\n\nA(x int)\n1\n2\n\nB(x int)\n3\n\nC(z int)\n1\n",
      // Names that no relation bears, first, between and last.
      "join(Z,A)\n\nA(x int)\n1\n",
      "join(A,Z,A)\n\nA(x int)\n1\n",
      "join(A,Z)\n\nA(x int)\n1\n",
      // A relation named twice pairs with itself; then reads it again.
      "join(A,A)\n\nA(x int, y int)\n1,2\n1,2\n1,3\n",
      "join(A,B,A)\n\nA(x int, y int)\n1,2\n2,2\n\nB(y int, z int)\n2,5\n"
      "2,6\n",
      // Same name, another type: no pair, a product of what shares
      // nothing else.
      "join(A,B)\n\nA(x int)\n1\n2\n\nB(x char(3))\n1\n",
      // Short and long rows of the first relation shift what later steps
      // read; a short row lacks a key value.
      "join(A,B,C)\n\nA(x int, y int)\n1,2\n1\n1,,\n3,4,5,6\n\n"
      "B(y int, z int)\n2,7\n,8\n\nC(z int)\n7\n8\n\n",
      "join(A,B,C)\n\nA(x int)\n1,5\n1\n1,7\n\nB(x int, y int)\n1,5\n1,7\n\n"
      "C(y int)\n5\n7\n",
      // Short and long rows of later relations: a right row that lacks a
      // key value never matches, a missing appended value is empty, and
      // an empty value matches an empty value later.
      "join(A,B,C)\n\nA(x int)\n1\n2\n\nB(x int, y int)\n1\n1,3,9\n2,,\n"
      "\nC(y int, z int)\n,4\n3,5\n3\n",
      "join(A,B)\n\nA(x int, y int)\n1,\n2\n\nB(z int, y int)\n5\n6,\n",
      // Duplicate attributes: the first relation's head keeps them, a
      // later relation's are appended once per occurrence and shift the
      // values after them.
      "join(A,B,C)\n\nA(x int, x int)\n1,2\n1,1\n\nB(x int, y int, y int)\n"
      "1,3,4\n\nC(y int)\n3\n4\n",
      "join(A,B,C)\n\nA(x int)\n1\n\nB(x int, y int, y int, z int)\n1,2,3,4\n"
      "1,2,2,2\n\nC(z int)\n4\n2\n",
      // A later step reads attributes of two earlier relations.
      "join(A,B,C)\n\nA(a int, x int)\n1,1\n1,2\n2,1\n\nB(a int, b int)\n"
      "1,5\n1,6\n2,5\n\nC(x int, b int)\n1,5\n1,6\n2,6\n2,5\n",
      "join(A,B,C,D)\n\nA(a int)\n1\n2\n\nB(a int, b int)\n1,1\n1,2\n2,2\n\n"
      "C(c int)\n1\n2\n3\n\nD(b int, c int)\n1,1\n2,2\n2,3\n2,3\n",
      "join(A,B,C,D)\n\nA(a int, k int)\n1,1\n2,1\n\nB(b int, k int)\n1,1\n"
      "2,1\n3,1\n\nC(k int, c int)\n1,1\n1,2\n\nD(a int, b int, c int)\n"
      "1,1,1\n2,3,2\n1,1,1\n9,9,9\n",
      // Keys of several values, numbers or not.
      "join(A,B)\n\nA(x int, y char(9))\n1,ab\n01,ab\n1,long value\n\n"
      "B(x int, y char(9))\n1,ab\n1,long value\n1,long value\n",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const Algebra algebra = parse<Algebra>(c);
    expect_exact_sizes(algebra, RunPolicy{});
    expect_exact_sizes(algebra, RunPolicy{3, true});
  }
}

TEST(CountSizes, AgreesWithTheJoinOnRandomDocuments) {
  std::mt19937 random(20240607);
  // Steps whose count past a budget stays below the rows they have.
  std::size_t below = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string document = random_document(random);
    SCOPED_TRACE(document);
    const Algebra algebra = parse<Algebra>(document);
    for (const std::size_t threads : {1u, 4u}) {
      expect_exact_sizes(algebra, RunPolicy{threads, true});
    }
    for (const std::size_t budget : {0u, 1u, 3u}) {
      const QuerySizes sizes = sizes_of(algebra, RunPolicy{2, true}, budget);
      for (std::size_t i = 0; i < sizes.steps.size(); ++i) {
        SCOPED_TRACE("budget " + std::to_string(budget) + ", step " +
                     std::to_string(i));
        const Count rows(prefix_rows(algebra, i + 2));
        if (sizes.steps[i].at_least) {
          EXPECT_LE(sizes.steps[i].rows.value(), rows.value());
          if (sizes.steps[i].rows.value() < rows.value()) ++below;
        } else {
          EXPECT_EQ(rows, sizes.steps[i].rows);
        }
      }
    }
  }
  EXPECT_GT(below, 0u);
}

TEST(CountSizes, CountsProductsPastSixtyFourBitsExactly) {
  const QuerySizes sizes = sizes_of(product(5, 10000), RunPolicy{4, false});
  const char* want[] = {"100000000", "1000000000000", "10000000000000000",
                        "100000000000000000000"};
  ASSERT_EQ(4u, sizes.steps.size());
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i], sizes.steps[i].rows.digits());
    EXPECT_FALSE(sizes.steps[i].rows.overflowed());
  }
  EXPECT_EQ(want[3], sizes.result.rows.digits());
}

TEST(CountSizes, ProductsPastOneHundredTwentyEightBitsOverflow) {
  // 1000^12 is below 2^128, 1000^13 above it.
  const QuerySizes sizes = sizes_of(product(13, 1000));
  ASSERT_EQ(12u, sizes.steps.size());
  EXPECT_EQ("1" + std::string(36, '0'), sizes.steps[10].rows.digits());
  EXPECT_FALSE(sizes.steps[10].rows.overflowed());
  EXPECT_TRUE(sizes.steps[11].rows.overflowed());
  EXPECT_TRUE(sizes.result.rows.overflowed());
}

TEST(CountSizes, RowsThatOverflowedStillJoinToNoneExactly) {
  // S joins the product as a product too, and T compares its rows, which
  // then stand for more rows so far than a count holds.
  const struct {
    const char* t_row;
    bool overflowed;
  } cases[] = {{"1", true}, {"3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t_row);
    Algebra algebra = product(13, 1000);
    algebra.names.push_back("S");
    algebra.tables.push_back(numbered("S", "s", 2));
    algebra.names.push_back("T");
    algebra.tables.push_back(numbered("T", "s", 0));
    algebra.tables.back().rows.push_back(Row{c.t_row});
    const QuerySizes sizes = sizes_of(algebra);
    ASSERT_EQ(14u, sizes.steps.size());
    EXPECT_TRUE(sizes.steps[12].rows.overflowed());
    EXPECT_EQ(c.overflowed, sizes.result.rows.overflowed());
    EXPECT_EQ(c.overflowed, !sizes.result.rows.is_zero());
    EXPECT_EQ(c.overflowed ? kNoStep : 13, sizes.empty_step);
  }
}

TEST(CountSizes, NamesTheFirstEmptyStepAndTheKeysItCompares) {
  const struct {
    const char* document;
    std::size_t step;
    std::vector<std::string_view> keys;
  } cases[] = {
      {"join(A,B)\n\nA(k int)\n01\n002\n\nB(k int)\n1\n2\n", 0, {"01", "002"}},
      // Keys read in two relations, after a step that matched.
      {"join(A,B,C)\n\nA(a int, x int)\n1,01\n2,1\n\nB(a int, b int)\n1,7\n"
       "1,8\n\nC(x int, b int)\n1,7\n01,9\n",
       1,
       {"01", "7", "01", "8"}},
      // A row so far that lacks the value is left out; one that stands for
      // several rows so far comes once.
      {"join(A,B)\n\nA(x int, k int)\n1,01\n2\n\nB(k int)\n1\n", 0, {"01"}},
      {"join(A,B,C)\n\nA(a int)\n1\n1\n\nB(a int, k int)\n1,5\n\n"
       "C(k int)\n6\n",
       1,
       {"5"}},
      // A product matches; a step with no right rows is not empty.
      {"join(A,B)\n\nA(x int)\n1\n\nB(y int)\n2\n", kNoStep, {}},
      {"join(A,B)\n\nA(x int)\n1\n\nB(x int)\n", kNoStep, {}},
      {"join(A,B,C)\n\nA(x int)\n1\n\nB(x int)\n2\n\nC(x int)\n2\n", 0, {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Algebra algebra = parse<Algebra>(c.document);
    for (const std::size_t threads : {1u, 3u}) {
      const QuerySizes sizes = sizes_of(algebra, RunPolicy{threads, true});
      EXPECT_EQ(c.step, sizes.empty_step);
      EXPECT_EQ(c.keys, sizes.empty_step_keys);
      if (c.step == kNoStep) continue;
      for (std::size_t i = c.step + 1; i < sizes.steps.size(); ++i) {
        EXPECT_TRUE(sizes.steps[i].rows.is_zero());
        EXPECT_FALSE(sizes.steps[i].at_least);
      }
    }
  }
}
