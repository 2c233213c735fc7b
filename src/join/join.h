#ifndef NATJOIN_JOIN_JOIN_H_
#define NATJOIN_JOIN_JOIN_H_

// The door to the join of two relations' rows. Two engines find the
// matches, each in a file that says when it wins: the right index
// (right_index.cc) keys the right rows and probes them with each left row;
// the left groups (left_groups.cc) key the few left rows and look each of
// the many right rows up once. choose_engine() picks one (choose.cc).
//
// An engine is built once for a join step and only read afterwards: the
// matches of different ranges of left rows may be produced on different
// threads at once, each range into a sink of its own, as long as the rows
// and the engine outlive them. Sinks are then written in range order, which
// gives the rows of one range produced whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "join/plan.h"
#include "join/records.h"
#include "policy/policy.h"
#include "table.h"
#include "tasks/tasks.h"

// One match: a left row and the record of the right row's appended values.
struct Match {
  std::size_t left;
  std::uint32_t record;
};

// Receives the matches that an engine finds, a few at a time, in order.
class MatchSink {
 public:
  virtual ~MatchSink() = default;
  virtual void add(const Match* matches, std::size_t count) = 0;
};

class JoinEngine {
 public:
  explicit JoinEngine(const std::vector<std::size_t>& appended)
      : values_(appended) {}
  virtual ~JoinEngine() = default;
  JoinEngine(const JoinEngine&) = delete;
  JoinEngine& operator=(const JoinEngine&) = delete;

  // Hands `sink` the matches of the left rows from `begin` to `end` - 1:
  // for each left row in order, the right rows that agree with it on every
  // shared attribute, in file order. A missing shared value never matches.
  // The records of the matches handed on have been requested from memory.
  virtual void find_matches(std::size_t begin, std::size_t end,
                            MatchSink& sink) const = 0;

  // How many matches the left rows before `left` have, or as many as there
  // are such rows where the engine cannot tell without finding them: what
  // threads that share the work out weigh pieces of left rows by.
  virtual std::size_t matches_before(std::size_t left) const { return left; }

  // Whether the records are right rows' numbers, whose values are read in
  // the rows, or records of their own: a loop over many matches asks once,
  // then reads each with right_values<true>() or right_values<false>().
  bool reads_rows() const { return values_.referring(); }

  // The values that the right row of `record` appends, a missing one as an
  // empty value, read in the row with `kInRows` and in a record without.
  template <bool kInRows>
  ValuesView right_values(std::uint32_t record) const {
    return kInRows ? values_.in_row(record) : values_.in_record(record);
  }

 protected:
  // The records stand in the door, so that right_values() is read inline
  // in the loop over every match: a call per match took fan_out 406 ms
  // against 377 ms (medians of 15 alternated runs).
  AppendedValues values_;
};

enum class Engine { kRightIndex, kLeftGroups };

// The engine that evaluates a join of `left_rows` against `right_rows`
// rows fastest, as `policy` judges it.
Engine choose_engine(std::size_t left_rows, std::size_t right_rows,
                     const RunPolicy& policy = {});

// Builds `engine` for the join of `left_rows` and `right_rows` by `plan`;
// the rows must outlive it. Throws std::length_error for a side of 2^32
// rows or more, or records of more than 16 GiB.
// The engine is built on the threads that `policy` gives.
std::unique_ptr<JoinEngine> build_engine(Engine engine, const Rows& left_rows,
                                         const Rows& right_rows,
                                         const JoinPlan& plan,
                                         RunPolicy policy = {});

// Left rows [begin, end).
struct RowRange {
  std::size_t begin;
  std::size_t end;
};

// `rows` left rows cut into at most `count` consecutive ranges, as even as
// they come; none is empty unless `rows` is 0, which gives one empty range.
std::vector<RowRange> split_rows(std::size_t rows, std::size_t count);

// The `rows` left rows cut into at most `count` consecutive ranges of about
// as many matches each, as `engine` counts them; none is empty, and there
// are fewer where single rows weigh more than a range.
std::vector<RowRange> split_by_matches(const JoinEngine& engine,
                                       std::size_t rows, std::size_t count);

// Hands `sink` the row of each of `count` matches, their right values read
// in the rows with `kInRows` and in records without. A left row's matches
// come together: its view is looked up once. The engine, the rows and the
// sink come as arguments, which writes to the sink cannot change.
template <bool kInRows, typename Sink>
void add_rows_of_matches(const JoinEngine& engine, const Rows& left_rows,
                         const Match* matches, std::size_t count, Sink& sink) {
  std::size_t left = kNoRow;
  RowView left_row(nullptr, nullptr, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (matches[i].left != left) {
      left = matches[i].left;
      left_row = left_rows[left];
    }
    sink.add_row(left_row, engine.right_values<kInRows>(matches[i].record));
  }
}

// Hands each match of the left rows in `range` to
// `sink.add_row(left_row, right_values)`, in the order of find_matches().
template <typename Sink>
void produce_matches(const JoinEngine& engine, const Rows& left_rows,
                     RowRange range, Sink& sink) {
  class RowsOfMatches : public MatchSink {
   public:
    RowsOfMatches(const JoinEngine& engine, const Rows& left_rows, Sink& sink)
        : engine_(engine), left_rows_(left_rows), sink_(sink) {}
    void add(const Match* matches, std::size_t count) override {
      if (engine_.reads_rows()) {
        add_rows_of_matches<true>(engine_, left_rows_, matches, count, sink_);
      } else {
        add_rows_of_matches<false>(engine_, left_rows_, matches, count, sink_);
      }
    }

   private:
    const JoinEngine& engine_;
    const Rows& left_rows_;
    Sink& sink_;
  };
  RowsOfMatches rows(engine, left_rows, sink);
  engine.find_matches(range.begin, range.end, rows);
}

#endif  // NATJOIN_JOIN_JOIN_H_
