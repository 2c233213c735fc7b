#include "tasks/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faulty_platform.h"
#include "tasks/beside.h"
#include "tasks/follower.h"
#include "tasks/handoff.h"
#include "tasks/ordered.h"

namespace {

// Waits until `flag` is set, for a second at most: a round that the system
// gave fewer threads than asked runs its tasks one after another.
void await(const std::atomic<bool>& flag) {
  // The steady clock never goes back, so a change of the system time cannot stretch the wait.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!flag.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
}

}  // namespace

TEST(RunTasks, RunsEachTaskOnceWhateverTheThreads) {
  for (std::size_t threads : {1u, 2u, 3u, 8u}) {
    for (std::size_t count : {0u, 1u, 5u, 100u}) {
      SCOPED_TRACE(std::to_string(count) + " tasks on " +
                   std::to_string(threads) + " threads");
      // The counters start at zero and are atomic because tasks on different threads add to them.
      // With a count of 0 the vector is empty, so a single call of the task would write out of
      // bounds.
      std::vector<std::atomic<int>> runs(count);
      run_tasks(threads, count, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(1, runs[i].load());
    }
  }
}

TEST(RunTasks, ThrowsTheErrorOfTheLowestFailingTask) {
  // Task 9 fails first, then task 5, which was taken before it.
  std::atomic<bool> five_started{false};
  std::atomic<bool> nine_failed{false};
  try {
    // Each of the two tasks waits for the other's flag, so 5 is under way before 9 fails and
    // throws only afterwards. If one thread runs them in turn, 5 gives up after a second and
    // throws, and the expected message is the same.
    run_tasks(4, 16, [&](std::size_t i) {
      if (i == 5) {
        five_started = true;
        await(nine_failed);
        throw std::runtime_error("task 5");
      }
      if (i == 9) {
        await(five_started);
        nine_failed = true;
        throw std::runtime_error("task 9");
      }
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string("task 5"), e.what());
  }
}

TEST(RunTasks, StartsNoTaskOnceOneHasFailed) {
  std::atomic<int> after{0};
  // A single thread makes the outcome certain: with several, a task above 2 could already be
  // running when 2 throws.
  EXPECT_THROW(run_tasks(1, 10,
                         [&](std::size_t i) {
                           if (i == 2) throw std::runtime_error("task 2");
                           if (i > 2) ++after;
                         }),
               std::runtime_error);
  EXPECT_EQ(0, after.load());
}

TEST(RunTasks, RunsARoundAskedForByATaskOnItsOwnThread) {
  std::vector<std::atomic<int>> inner_runs(8);
  std::atomic<int> elsewhere{0};
  run_tasks(3, 6, [&](std::size_t) {
    const std::thread::id outer = std::this_thread::get_id();
    run_tasks(4, 8, [&](std::size_t j) {
      ++inner_runs[j];
      if (std::this_thread::get_id() != outer) ++elsewhere;
    });
  });
  for (const auto& runs : inner_runs) EXPECT_EQ(6, runs.load());
  EXPECT_EQ(0, elsewhere.load());
}

TEST(RunTasks, DoesEveryTaskOnTheThreadsGiven) {
  // The pool keeps the threads it was given for the whole process, and asks
  // for none once refused: each case runs in a process of its own, which
  // starts with none.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t given : {0u, 1u, 3u}) {
    SCOPED_TRACE(std::to_string(given) + " threads given");
    EXPECT_EXIT(
        {
          FaultyPlatform faults;
          faults.threads_given = given;
          std::vector<std::atomic<int>> runs(64);
          std::vector<std::thread::id> ran_on(runs.size());
          run_tasks(8, runs.size(), [&](std::size_t i) {
            ++runs[i];
            ran_on[i] = std::this_thread::get_id();
          });
          const std::set<std::thread::id> threads(ran_on.begin(), ran_on.end());
          const bool once = std::all_of(runs.begin(), runs.end(),
                                        [](const auto& r) { return r == 1; });
          std::cerr << "each task once: " << once
                    << ", threads: " << threads.size()
                    << ", asked: " << faults.threads_asked << '\n';
          std::exit(once && threads.size() <= given + 1 &&
                            faults.threads_asked > given
                        ? 0
                        : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(RunInOrder, HandsPiecesOnInOrderWhateverThreadDidThem) {
  for (std::size_t threads : {1u, 2u, 3u, 8u}) {
    for (std::size_t window : {1u, 2u, 16u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, window " +
                   std::to_string(window));
      std::string handed;
      run_in_order<std::string>(
          threads, 40, window,
          [](std::size_t i, std::string& result,
             const HandOnNow<std::string>&) {
            result = std::to_string(i) + " ";
          },
          [&](const std::string& result) { handed += result; });
      std::string want;
      for (int i = 0; i < 40; ++i) want += std::to_string(i) + " ";
      EXPECT_EQ(want, handed);
    }
  }
}

TEST(RunInOrder, PiecesThatHandOnEarlyKeepTheOrder) {
  // Each piece hands on a part of itself early, a part for each of its
  // number's digits, then the rest: the parts come out in order, and a
  // piece never holds more than one part.
  for (std::size_t threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string handed;
    std::size_t most = 0;
    run_in_order<std::string>(
        threads, 60, 16,
        [&](std::size_t i, std::string& result,
            const HandOnNow<std::string>& now) {
          result.clear();
          for (const char digit : std::to_string(i)) {
            result = std::string(1, digit);
            now(result);
            result.clear();
          }
          result = " ";
        },
        [&](const std::string& result) {
          most = std::max(most, result.size());
          handed += result;
        });
    std::string want;
    for (int i = 0; i < 60; ++i) want += std::to_string(i) + " ";
    EXPECT_EQ(want, handed);
    EXPECT_EQ(1u, most);
  }
}

TEST(RunInOrder, ThrowsAPiecesErrorOnceThePiecesBeforeItAreHandedOn) {
  for (std::size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::size_t> handed;
    try {
      run_in_order<std::size_t>(
          threads, 50, 4,
          [](std::size_t i, std::size_t& result,
             const HandOnNow<std::size_t>&) {
            if (i == 17 || i == 30) throw std::runtime_error(std::to_string(i));
            result = i;
          },
          [&](const std::size_t& result) { handed.push_back(result); });
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string("17"), e.what());
    }
    ASSERT_EQ(17u, handed.size());
    for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(i, handed[i]);
  }
}

TEST(Beside, DoesTheWorkWhileTheCallerGoesOn) {
  std::atomic<bool> caller_went_on{false};
  std::atomic<bool> work_saw_it{false};
  // If the constructor ran the work to its end before returning, the flag could not be set in time
  // and the work would see false.
  Beside beside([&] {
    await(caller_went_on);
    work_saw_it = caller_went_on.load();
  });
  caller_went_on = true;
  beside.wait();
  EXPECT_TRUE(work_saw_it);
}

TEST(Beside, WaitThrowsWhatTheWorkThrewOnce) {
  Beside beside([] { throw std::runtime_error("work failed"); });
  EXPECT_THROW(
      {
        try {
          beside.wait();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ("work failed", e.what());
          // Thrown again so that EXPECT_THROW still sees it after the message has been checked.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_NO_THROW(beside.wait());
}

TEST(Beside, DoesTheWorkInWaitWhereNoThreadIsGiven) {
  FaultyPlatform faults;
  faults.threads_given = 0;
  std::thread::id worker;
  Beside beside([&worker] { worker = std::this_thread::get_id(); });
  beside.wait();
  EXPECT_EQ(std::this_thread::get_id(), worker);
  EXPECT_EQ(1u, faults.threads_asked.load());
}

TEST(Beside, IsDoneWhenDestroyed) {
  std::atomic<int> done{0};
  {
    const Beside beside([&] { ++done; });
  }
  EXPECT_EQ(1, done.load());
  // What the work throws is dropped by the destructor.
  EXPECT_NO_THROW(
      { const Beside beside([] { throw std::logic_error("x"); }); });
}

TEST(Handoff, WorksOnTheItemsInTheOrderGiven) {
  std::vector<int> seen;
  std::thread::id worker;
  Handoff<int> handoff([&](int& item) {
    seen.push_back(item);
    worker = std::this_thread::get_id();
  });
  for (int i = 0; i < 1000; ++i) handoff.hand_on(i);
  // seen and worker are plain variables written by the other thread, so they may be read only
  // after finish().
  handoff.finish();
  ASSERT_EQ(1000u, seen.size());
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(i, seen[static_cast<std::size_t>(i)]);
  EXPECT_NE(std::this_thread::get_id(), worker);
}

TEST(Handoff, StopsAtTheFirstFailureAndFinishThrowsItOnce) {
  std::vector<int> seen;
  Handoff<int> handoff([&](int& item) {
    if (item == 3) throw std::runtime_error("item 3");
    seen.push_back(item);
  });
  // Items 4 to 9 are still handed on, perhaps after the failure, and hand_on must neither throw
  // nor block then.
  for (int i = 0; i < 10; ++i) handoff.hand_on(i);
  EXPECT_THROW(handoff.finish(), std::runtime_error);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
  EXPECT_NO_THROW(handoff.finish());
}

TEST(Handoff, WorksOnTheItemsHereWhereNoThreadIsGiven) {
  FaultyPlatform faults;
  faults.threads_given = 0;
  std::vector<int> seen;
  std::vector<std::thread::id> workers;
  Handoff<int> handoff([&](int& item) {
    seen.push_back(item);
    workers.push_back(std::this_thread::get_id());
  });
  for (int i = 0; i < 10; ++i) handoff.hand_on(i);
  handoff.finish();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), seen);
  EXPECT_EQ(std::vector<std::thread::id>(10, std::this_thread::get_id()),
            workers);
  EXPECT_EQ(1u, faults.threads_asked.load());
}

TEST(Follower, DoesNoWorkAndAsksOnceWhereNoThreadIsGiven) {
  FaultyPlatform faults;
  faults.threads_given = 0;
  int stretches = 0;
  Follower follower(
      [&stretches](std::uint64_t, std::uint64_t) { ++stretches; });
  EXPECT_FALSE(follower.move_to(10));
  EXPECT_FALSE(follower.move_to(20));
  follower.finish();
  EXPECT_EQ(0, stretches);
  EXPECT_EQ(1u, faults.threads_asked.load());
}
