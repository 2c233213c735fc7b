// The left-groups engine, which wins when the left rows are few and the
// right rows many times more: the left keys' table stays in the cache, each
// right row is looked up once, and only the right rows that match are kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "join/batches.h"
#include "join/engines.h"
#include "join/join.h"
#include "join/key_table.h"
#include "join/keys.h"
#include "join/plan.h"
#include "join/records.h"
#include "policy/policy.h"
#include "table.h"
#include "tasks/tasks.h"

namespace {

// The distinct keys of the left rows are
// numbered in the order they first occur, and the records of the right
// rows that match are laid out key by key in that order, the rows of each
// key in file order. The matches of the left rows are then read in one
// pass that, when the left keys are unique, reads everything in order. The
// table holds only the left keys, and a right row that matches nothing
// costs one search and no record: this pays when the left rows are few and
// the right rows many.
class LeftKeyGroups : public JoinEngine {
 public:
  LeftKeyGroups(const Rows& left_rows, const Rows& right_rows,
                const JoinPlan& plan, RunPolicy policy)
      : JoinEngine(plan.appended),
        plan_(plan),
        table_(checked_rows(left_rows.size()), 0),
        left_keys_(left_rows, plan_.left_keys),
        left_group_(left_rows.size(), kNoNumber) {
    checked_rows(right_rows.size());
    number_left_keys(left_rows.size());
    const bool alone = !policy.shares_rows(right_rows.size());
    const std::size_t threads = alone ? 1 : policy.threads;
    const std::vector<RowRange> pieces =
        split_rows(right_rows.size(), alone ? 1 : policy.parts());
    std::vector<PieceGroups> groups(pieces.size(),
                                    PieceGroups(group_rows_.size()));
    const std::unique_ptr<std::uint32_t[]> group_of_row(
        new std::uint32_t[right_rows.size()]);
    run_tasks(threads, pieces.size(), [&](std::size_t p) {
      group_piece(right_rows, pieces[p], group_of_row.get(), groups[p]);
    });
    lay_out_groups(groups);
    run_tasks(threads, pieces.size(), [&](std::size_t p) {
      place_records(right_rows, pieces[p], group_of_row.get(), groups[p]);
    });
    count_matches();
  }

  // The records of a group are read in order, so they need no request.
  void find_matches(std::size_t begin, std::size_t end,
                    MatchSink& sink) const override {
    constexpr std::size_t kHandedOn = 64;
    Match matches[kHandedOn];
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t group = left_group_[i];
      if (group == kNoNumber) continue;
      const std::uint32_t last = ends_[group];
      std::uint32_t record = group == 0 ? 0 : ends_[group - 1];
      for (; record != last; record = values_.next(record)) {
        matches[count++] = Match{i, record};
        if (count == kHandedOn) {
          sink.add(matches, count);
          count = 0;
        }
      }
    }
    sink.add(matches, count);
  }

  std::size_t matches_before(std::size_t left) const override {
    return matches_before_[left];
  }

 private:
  // What a piece of right rows holds of each group: its rows and the words
  // of their records, then where the piece's next record of the group goes.
  struct PieceGroups {
    explicit PieceGroups(std::size_t groups)
        : rows(groups, 0), words(groups, 0) {}
    std::vector<std::uint32_t> rows;
    std::vector<std::uint64_t> words;
  };

  // Gives each left row the number of its key, numbering new keys as they
  // come; the table's value is that number.
  void number_left_keys(std::size_t rows) {
    std::uint32_t groups = 0;
    in_batches(
        rows,
        [&](std::size_t i, Key& key, std::string&) {
          if (!left_keys_.key_of(i, key)) return false;
          table_.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t i, const Key& key) {
          const std::size_t s = table_.find(key);
          KeyTable::Slot& slot = table_[s];
          if (slot.count == 0) {
            table_.store(s, key);
            slot.count = 1;
            slot.value = groups++;
          }
          left_group_[i] = slot.value;
        });
    ends_.assign(groups, 0);
    group_rows_.assign(groups, 0);
  }

  // Looks up the group of each right row of `piece`, kNoNumber for one that
  // matches no left row, and counts the rows and words of each group. The
  // table is only read.
  void group_piece(const Rows& rows, RowRange piece, std::uint32_t* group,
                   PieceGroups& counts) const {
    const std::vector<std::size_t>& positions = plan_.right_keys;
    std::vector<std::uint64_t>& words = counts.words;
    in_batches(
        piece.end - piece.begin,
        [&](std::size_t j, Key& key, std::string& scratch) {
          const std::size_t i = piece.begin + j;
          const RowView row = rows[i];
          prefetch_text_after(row);
          group[i] = kNoNumber;
          if (!probe_key(row, positions, key, scratch)) return false;
          table_.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t j, const Key& key) {
          const std::size_t i = piece.begin + j;
          const KeyTable::Slot& slot = table_[table_.find(key)];
          if (slot.count == 0) return;
          group[i] = slot.value;
          ++counts.rows[slot.value];
          words[slot.value] += values_.words_for(rows[i]);
        });
  }

  // Lays the groups out one after another, the records of each piece of
  // right rows after those of the pieces before it, and makes room for
  // them all. Each piece's words then say where its next record of each
  // group goes, and ends_ where each group ends.
  void lay_out_groups(std::vector<PieceGroups>& pieces) {
    std::uint64_t words = 0;
    for (std::size_t g = 0; g < ends_.size(); ++g) {
      for (PieceGroups& piece : pieces) {
        const std::uint64_t size = piece.words[g];
        piece.words[g] = words;
        words += size;
        group_rows_[g] += piece.rows[g];
      }
      // Checked here, so that every place fits in 32 bits.
      if (words >= kNoNumber) throw std::length_error(kTooManyJoinedValues);
      ends_[g] = static_cast<std::uint32_t>(words);
    }
    values_.make_room(static_cast<std::size_t>(words));
  }

  // Writes the record of each right row of `piece` that has a group into
  // the group's room, in file order. The room of a group is looked up some
  // rows ahead of its row, and the record written some rows later, so that
  // the cache misses of both overlap.
  void place_records(const Rows& rows, RowRange piece,
                     const std::uint32_t* group, PieceGroups& counts) {
    std::vector<std::uint64_t>& next = counts.words;
    std::uint32_t at[kAhead];
    const std::size_t n = piece.end - piece.begin;
    const std::uint32_t* groups = group + piece.begin;
    for (std::size_t j = 0; j < n + kAhead; ++j) {
      if (j + kAhead < n && groups[j + kAhead] != kNoNumber) {
        prefetch(&next[groups[j + kAhead]]);
      }
      // The row whose room was taken kAhead rows ago is written before
      // its entry of `at` is reused for row j.
      if (j >= kAhead && groups[j - kAhead] != kNoNumber) {
        values_.put(rows[piece.begin + j - kAhead], at[(j - kAhead) % kAhead]);
      }
      if (j < n && groups[j] != kNoNumber) {
        std::uint64_t& place = next[groups[j]];
        at[j % kAhead] = static_cast<std::uint32_t>(place);
        values_.prefetch_record(at[j % kAhead]);
        place += values_.words_for(rows[piece.begin + j]);
      }
    }
  }

  // How many matches the left rows before each one have, from the rows of
  // their groups.
  void count_matches() {
    matches_before_.resize(left_group_.size() + 1);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < left_group_.size(); ++i) {
      matches_before_[i] = matches;
      const std::uint32_t group = left_group_[i];
      if (group != kNoNumber) matches += group_rows_[group];
    }
    matches_before_[left_group_.size()] = matches;
  }

  const JoinPlan plan_;
  KeyTable table_;
  EnteredKeys left_keys_;
  std::vector<std::uint32_t> left_group_;
  // Where the records of each group end; the group before ends where it
  // starts, the first starts at 0.
  std::vector<std::uint32_t> ends_;
  // How many right rows each group holds.
  std::vector<std::size_t> group_rows_;
  std::vector<std::size_t> matches_before_;
};

}  // namespace

std::unique_ptr<JoinEngine> build_left_groups(const Rows& left_rows,
                                              const Rows& right_rows,
                                              const JoinPlan& plan,
                                              RunPolicy policy) {
  return std::make_unique<LeftKeyGroups>(left_rows, right_rows, plan, policy);
}
