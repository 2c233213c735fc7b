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
#include "table.h"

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
                const JoinPlan& plan)
      : JoinEngine(plan.appended),
        plan_(plan),
        table_(checked_rows(left_rows.size()), 0),
        left_keys_(left_rows, plan_.left_keys),
        left_group_(left_rows.size(), kNoNumber) {
    checked_rows(right_rows.size());
    number_left_keys(left_rows.size());
    place_records(right_rows, size_groups(right_rows, plan_.right_keys));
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

 private:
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
  }

  // Returns the group of each right row, kNoNumber for one that matches no
  // left row, and sets ends_ to the words of each group's records. A slot
  // counts them while it is at hand, from 1 on, as its count must stay
  // above 0.
  std::vector<std::uint32_t> size_groups(
      const Rows& rows, const std::vector<std::size_t>& positions) {
    std::vector<std::uint32_t> group(rows.size(), kNoNumber);
    std::uint64_t words = 0;
    in_batches(
        rows.size(),
        [&](std::size_t i, Key& key, std::string& scratch) {
          const RowView row = rows[i];
          prefetch_text_after(row);
          if (!probe_key(row, positions, key, scratch)) return false;
          table_.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t i, const Key& key) {
          KeyTable::Slot& slot = table_[table_.find(key)];
          if (slot.count == 0) return;
          group[i] = slot.value;
          const std::size_t size = values_.words_for(rows[i]);
          words += size;
          // Checked here, so that no slot's count can wrap around to 0.
          if (words >= kNoNumber) {
            throw std::length_error(kTooManyJoinedValues);
          }
          slot.count += static_cast<std::uint32_t>(size);
        });
    values_.make_room(words);
    table_.for_each_used([this](const KeyTable::Slot& slot) {
      ends_[slot.value] = slot.count - 1;
    });
    return group;
  }

  // Writes the record of each right row of a group into the group's room,
  // in file order. ends_ holds each group's size on the way in and where
  // it ends on the way out. The room of a group is looked up some rows
  // ahead of its row, and the record written some rows later, so that the
  // cache misses of both overlap.
  void place_records(const Rows& rows,
                     const std::vector<std::uint32_t>& group) {
    std::uint32_t start = 0;
    for (std::uint32_t& end : ends_) {
      const std::uint32_t size = end;
      end = start;
      start += size;
    }
    std::uint32_t at[kAhead];
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n + kAhead; ++i) {
      if (i + kAhead < n && group[i + kAhead] != kNoNumber) {
        prefetch(&ends_[group[i + kAhead]]);
      }
      // The row whose room was taken kAhead rows ago is written before
      // its entry of `at` is reused for row i.
      if (i >= kAhead && group[i - kAhead] != kNoNumber) {
        values_.put(rows[i - kAhead], at[(i - kAhead) % kAhead]);
      }
      if (i < n && group[i] != kNoNumber) {
        std::uint32_t& next = ends_[group[i]];
        at[i % kAhead] = next;
        values_.prefetch_record(next);
        next += static_cast<std::uint32_t>(values_.words_for(rows[i]));
      }
    }
  }

  const JoinPlan plan_;
  KeyTable table_;
  EnteredKeys left_keys_;
  std::vector<std::uint32_t> left_group_;
  // Where the records of each group end; the group before ends where it
  // starts, the first starts at 0.
  std::vector<std::uint32_t> ends_;
};

}  // namespace

std::unique_ptr<JoinEngine> build_left_groups(const Rows& left_rows,
                                              const Rows& right_rows,
                                              const JoinPlan& plan,
                                              Parallelism) {
  return std::make_unique<LeftKeyGroups>(left_rows, right_rows, plan);
}
