#include "write/parallel_rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>

#include "join/join.h"
#include "join/plan.h"
#include "table.h"

namespace {

// The rows that `threads` threads write for the join, however few the
// left rows are.
std::string written_by(std::size_t threads, const JoinEngine& engine,
                       const Rows& left_rows) {
  std::ostringstream out;
  write_rows_in_parallel(engine, left_rows, out, RunPolicy{threads, true});
  return out.str();
}

}  // namespace

// Pieces found on several threads come out in the order of one thread,
// whichever engine finds them, with pieces that have no match among them.
TEST(ParallelRows, GiveTheBytesOfOneThread) {
  const Header left = {{"k", "int"}, {"x", "int"}};
  const Header right = {{"k", "int"}, {"y", "int"}};
  Rows left_rows;
  Rows right_rows;
  for (int i = 0; i < 300; ++i) {
    left_rows.push_back(Row{std::to_string(i % 37), "x" + std::to_string(i)});
  }
  for (int i = 0; i < 50; ++i) {
    right_rows.push_back(Row{std::to_string(i % 25), "y" + std::to_string(i)});
  }
  const JoinPlan plan = plan_join(left, right);
  for (Engine engine : {Engine::kRightIndex, Engine::kLeftGroups}) {
    const std::unique_ptr<JoinEngine> built =
        build_engine(engine, left_rows, right_rows, plan);
    const std::string want = written_by(1, *built, left_rows);
    EXPECT_NE("", want);
    for (std::size_t threads : {2u, 3u, 8u, 64u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(want, written_by(threads, *built, left_rows));
    }
  }
}

TEST(ParallelRows, WriteNothingForNoLeftRows) {
  const Rows none;
  const Rows right_rows = {{"1"}};
  const std::unique_ptr<JoinEngine> built =
      build_engine(Engine::kRightIndex, none, right_rows,
                   plan_join({{"k", "int"}}, {{"k", "int"}}));
  EXPECT_EQ("", written_by(4, *built, none));
}
