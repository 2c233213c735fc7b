// The right-index engine, which wins unless the left rows are few and the
// right rows many times more: the right rows are keyed into a table once,
// and each left row probes it, in a pipeline that requests what the probes
// of the next batches will read while the current batch is searched.
#include <algorithm>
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
#include "memory/pages.h"
#include "policy/policy.h"
#include "table.h"
#include "tasks/tasks.h"

namespace {

// The rows of one key, as the records of their appended values.
struct Matches {
  const std::uint32_t* begin;
  const std::uint32_t* end;
};

// The right rows grouped by key, each row as the record of the values it
// appends to a match. The keys are spread over parts by the high bits of
// their hash, so that threads can build the parts side by side, each into a
// table small enough to stay in the cache while it is built. A part's key
// table maps each key to a range of its `order`, which holds the records of
// each key together and in file order, so that a probe finds all its
// matches in one place. A key of a single row holds that row's record in
// its slot, so that probing a unique packed key reads one slot of 16 bytes.
class RowIndex {
 public:
  // Indexes `rows` by their values at `positions`, and writes the record of
  // each row that has a key into `values`, unless `values` reads them in
  // the rows: a record is then the row's number.
  RowIndex(const Rows& rows, const std::vector<std::size_t>& positions,
           AppendedValues& values, RunPolicy policy)
      : keys_(rows, positions), values_(values) {
    checked_rows(rows.size());
    if (policy.reads_rows_in_place(rows.size())) values_.refer_to(rows);
    if (policy.indexes_in_parts(rows.size())) {
      build_in_parts(rows, policy);
    } else {
      build_alone(rows);
    }
  }

  // Returns the records of the rows whose key is `key`, in file order.
  Matches find(const Key& key) const {
    const Part& part = part_for(key.hash);
    const KeyTable::Slot& slot = part.table[part.table.find(key)];
    if (slot.count == 0) return Matches{nullptr, nullptr};
    const std::uint32_t* first =
        slot.count == 1 ? &slot.value : part.order.data() + slot.value;
    return Matches{first, first + slot.count};
  }

  // Starts loading the slot where a probe for hash `h` begins.
  void prefetch_slot(std::uint64_t h) const {
    part_for(h).table.prefetch_slot(h);
  }

  // Starts loading what a probe reads after that slot, once it has arrived.
  void prefetch_matches(std::uint64_t h) const {
    const Part& part = part_for(h);
    const KeyTable::Slot& slot = part.table.first_slot(h);
    if (slot.count > 1) prefetch(&part.order[slot.value]);
    part.table.prefetch_key(slot);
  }

 private:
  struct Part {
    KeyTable table;
    std::vector<std::uint32_t> order;
  };

  // The record of a row whose key has other rows too, and that key's slot.
  struct Shared {
    std::uint32_t slot;
    std::uint32_t record;
  };

  // The number of the part of hash `h`: its `part_bits_` highest bits, 0
  // for one part.
  std::size_t part_number(std::uint64_t h) const {
    return static_cast<std::size_t>((h >> 1) >> (63 - part_bits_));
  }

  const Part& part_for(std::uint64_t h) const { return parts_[part_number(h)]; }

  // One part, built in one pass that keys a batch of rows ahead.
  void build_alone(const Rows& rows) {
    part_bits_ = 0;
    parts_.resize(1);
    parts_.front().table = KeyTable(rows.size(), kNoNumber);
    if (!values_.referring()) values_.reserve_for(rows);
    Part& part = parts_.front();
    place_rows(part, enter_keys(rows, part));
  }

  // Enters the key of every row that has one and counts the rows of each
  // key, in file order.
  std::vector<Shared> enter_keys(const Rows& rows, Part& part) {
    std::vector<Shared> shared;
    shared.reserve(rows.size());  // touched only as far as it is used
    in_batches(
        rows.size(),
        [&](std::size_t i, Key& key, std::string&) {
          prefetch_text_after(rows[i]);
          if (!keys_.key_of(i, key)) return false;
          part.table.prefetch_slot(key.hash);
          return true;
        },
        [&](std::size_t i, const Key& key) {
          const std::uint32_t record = values_.referring()
                                           ? static_cast<std::uint32_t>(i)
                                           : values_.add(rows[i]);
          enter_key(part.table, key, record, shared);
        });
    return shared;
  }

  // Builds the parts on the threads that `policy` gives. The rows, cut
  // into pieces, are keyed, each piece's keys sorted into lists by part and the
  // room of their records counted; then each part enters the keys of its
  // lists, piece by piece, which keeps file order, and gives the lists back,
  // and the records are written, each piece's after those of the pieces
  // before it. Only the lists are read at random, and a part's table is
  // small. Records that are the rows' numbers need no writing.
  void build_in_parts(const Rows& rows, RunPolicy policy) {
    const std::size_t threads = policy.threads;
    const std::size_t parts = policy.index_parts(rows.size());
    part_bits_ = RunPolicy::part_bits(parts);
    const std::vector<RowRange> ranges =
        split_rows(rows.size(), policy.pieces());
    std::vector<Piece> pieces(ranges.size());
    PartLists lists(ranges, parts);
    run_tasks(threads, pieces.size(), [&](std::size_t p) {
      key_piece(rows, ranges[p], lists, p, pieces[p]);
    });
    if (!values_.referring()) make_room(pieces);
    parts_.resize(parts);
    const std::size_t writes = values_.referring() ? 0 : pieces.size();
    run_tasks(threads, parts + writes, [&](std::size_t task) {
      if (task < parts) {
        fill_part(task, lists, pieces, policy);
      } else {
        write_records(rows, ranges[task - parts],
                      pieces[task - parts].first_record);
      }
    });
  }

  // A key as a part's list holds it, in 12 bytes: a packed key by its
  // code, whose high bit is clear, any other by its row with that bit set
  // (kUnpacked), which is keyed again; and the record relative to the
  // piece's first, which is the row where records are the rows' numbers.
  // Lists of 16 bytes an entry took fan_out at 10M rows a side (40M right
  // rows) to a peak of 3.32 GB, of 12 bytes to 3.21 GB, one_to_one to
  // 1.25 and 1.22 GB, in the same time (1.39 against 1.41 s and 0.47
  // against 0.46 s, medians of 11).
  struct Entry {
    std::uint32_t code_low;
    std::uint32_t code_high;
    std::uint32_t record;

    std::uint64_t code() const {
      return code_low | std::uint64_t{code_high} << 32;
    }
  };

  // The lists of each part: the room of each piece's list of the part,
  // side by side on pages of the part's own, so that a filled part gives
  // back the lists of all pieces in one call to the system. Given back
  // one by one, the lists of 10 million rows took a tenth of a second of
  // unmapping, most of the time the parts took to fill. The room holds a
  // little more than a piece's share of a part; keys beyond it, which only
  // keys that share a part unevenly have, go to a list of the piece's own.
  class PartLists {
   public:
    PartLists(const std::vector<RowRange>& ranges, std::size_t parts)
        : pieces_(ranges.size()) {
      std::size_t longest = 0;
      for (const RowRange& range : ranges) {
        longest = std::max(longest, range.end - range.begin);
      }
      room_ = longest / parts * 9 / 8 + 8;
      parts_.reserve(parts);
      for (std::size_t part = 0; part < parts; ++part) {
        parts_.emplace_back(room_ * pieces_);
      }
    }

    // The room of piece `piece` in the lists of part `part`.
    Entry* room(std::size_t part, std::size_t piece) const {
      return parts_[part].data() + piece * room_;
    }
    std::size_t room() const { return room_; }

    // Gives back the lists of part `part`.
    void drop(std::size_t part) { parts_[part].drop(); }

   private:
    std::size_t pieces_;
    std::size_t room_ = 0;
    std::vector<PageBlock<Entry>> parts_;
  };

  // What keying a piece of rows gives: for each part, how many of its keys
  // are in the piece's room of the part's lists, and those beyond it; the
  // words of their records, then where the first of them goes.
  struct Piece {
    std::vector<std::uint32_t> in_room;
    std::vector<std::vector<Entry, PageAllocator<Entry>>> beyond;
    std::uint64_t words = 0;
    std::uint32_t first_record = 0;
  };

  // Marks an entry whose key is not packed, its row in the low bits; a
  // packed code never has it.
  static constexpr std::uint64_t kUnpacked = std::uint64_t{1} << 63;

  // Keys the rows of `range`, piece number `number`, into its room of each
  // part's lists, and counts the words of their records.
  void key_piece(const Rows& rows, RowRange range, const PartLists& lists,
                 std::size_t number, Piece& piece) {
    const std::size_t parts = parts_count();
    piece.in_room.assign(parts, 0);
    piece.beyond.resize(parts);
    for (std::size_t i = range.begin; i < range.end; ++i) {
      Key key;
      if (!keys_.key_of(i, key)) continue;
      if (piece.words >= kNoNumber) {
        throw std::length_error(kTooManyJoinedValues);
      }
      const auto row = static_cast<std::uint32_t>(i);
      const std::uint64_t code = key.packed ? key.code : kUnpacked | row;
      const Entry entry{
          static_cast<std::uint32_t>(code),
          static_cast<std::uint32_t>(code >> 32),
          values_.referring() ? row : static_cast<std::uint32_t>(piece.words)};
      const std::size_t part = part_number(key.hash);
      std::uint32_t& in_room = piece.in_room[part];
      if (in_room < lists.room()) {
        lists.room(part, number)[in_room++] = entry;
      } else {
        piece.beyond[part].push_back(entry);
      }
      if (!values_.referring()) piece.words += values_.words_for(rows[i]);
    }
  }

  // How many parts build_in_parts() builds, from the bits that tell them
  // apart.
  std::size_t parts_count() const { return std::size_t{1} << part_bits_; }

  // Gives each piece's records their place after those of the pieces
  // before it, and makes room for all of them.
  void make_room(std::vector<Piece>& pieces) {
    std::uint64_t words = 0;
    for (Piece& piece : pieces) {
      if (words >= kNoNumber) throw std::length_error(kTooManyJoinedValues);
      piece.first_record = static_cast<std::uint32_t>(words);
      words += piece.words;
    }
    if (words >= kNoNumber) throw std::length_error(kTooManyJoinedValues);
    values_.make_room(static_cast<std::size_t>(words));
  }

  // Writes the record of each row of `range` that has a key, from `record`
  // on, in file order, as key_piece() counted them.
  void write_records(const Rows& rows, RowRange range, std::uint32_t record) {
    const std::vector<std::size_t>& positions = keys_.positions();
    for (std::size_t i = range.begin; i < range.end; ++i) {
      const RowView row = rows[i];
      if (!has_values(row, positions)) continue;
      values_.put(row, record);
      record += static_cast<std::uint32_t>(values_.words_for(row));
    }
  }

  // Enters the keys of part `number` from the lists of all pieces, in
  // piece order, which is file order, into a table of the part's own, and
  // gives those lists back. The table has room for about as many keys as
  // the part's rows hold, as far as distinct_keys() can tell; should they
  // be more, the part is entered once more into a table with room for a
  // key a row.
  void fill_part(std::size_t number, PartLists& lists,
                 std::vector<Piece>& pieces, const RunPolicy& policy) {
    std::size_t rows = 0;
    for (const Piece& piece : pieces) {
      rows += piece.in_room[number] + piece.beyond[number].size();
    }
    Part& part = parts_[number];
    std::vector<Shared> shared;
    const auto enter_all = [&](std::size_t keys) {
      part.table = KeyTable(keys, kNoNumber);
      shared.clear();
      const std::size_t most = part.table.most_keys();
      std::size_t entered = 0;
      const auto enter = [&](const Entry* list, std::size_t size,
                             std::uint32_t first_record) {
        in_batches(
            size,
            [&](std::size_t j, Key& key, std::string&) {
              entry_key(list[j], key);
              part.table.prefetch_slot(key.hash);
              return true;
            },
            [&](std::size_t j, const Key& key) {
              if (entered >= most) return;
              entered += enter_key(part.table, key,
                                   first_record + list[j].record, shared);
            });
      };
      for (std::size_t p = 0; p < pieces.size() && entered < most; ++p) {
        const Piece& piece = pieces[p];
        enter(lists.room(number, p), piece.in_room[number], piece.first_record);
        const auto& beyond = piece.beyond[number];
        enter(beyond.data(), beyond.size(), piece.first_record);
      }
      return entered < most;
    };
    const std::size_t keys = distinct_keys(number, lists, pieces, rows, policy);
    if (!enter_all(keys) && keys < rows) enter_all(rows);
    lists.drop(number);
    for (Piece& piece : pieces) {
      std::vector<Entry, PageAllocator<Entry>>().swap(piece.beyond[number]);
    }
    place_rows(part, shared);
  }

  // About how many distinct keys the `rows` entries of part `number` hold,
  // as linear counting tells it: each key's hash marks one bit of as many
  // bits as there are entries, and n keys leave about e^(-n / bits) of the
  // bits unmarked, which gives n within a tenth of a percent at these
  // sizes; then some more, as the policy's index_keys() says. A part with a
  // key that is not packed, whose hash only keying it again would give, is
  // counted at a key a row.
  std::size_t distinct_keys(std::size_t number, const PartLists& lists,
                            const std::vector<Piece>& pieces, std::size_t rows,
                            const RunPolicy& policy) const {
    const std::size_t bits = std::max<std::size_t>(rows, 64);
    std::vector<std::uint64_t> marked((bits + 63) / 64);
    const auto mark = [&](const Entry* list, std::size_t size) {
      for (std::size_t j = 0; j < size; ++j) {
        const std::uint64_t code = list[j].code();
        if ((code & kUnpacked) != 0) return false;
        const std::uint64_t low = mix(code) & 0xFFFFFFFFu;
        const std::size_t bit = static_cast<std::size_t>((low * bits) >> 32);
        marked[bit / 64] |= std::uint64_t{1} << (bit % 64);
      }
      return true;
    };
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const auto& beyond = pieces[p].beyond[number];
      if (!mark(lists.room(number, p), pieces[p].in_room[number]) ||
          !mark(beyond.data(), beyond.size())) {
        return rows;
      }
    }
    std::size_t set = 0;
    for (const std::uint64_t word : marked) {
      set += static_cast<std::size_t>(__builtin_popcountll(word));
    }
    return policy.index_keys(rows, bits, bits - set);
  }

  // The key that `entry` stands for.
  void entry_key(const Entry& entry, Key& key) {
    const std::uint64_t code = entry.code();
    if ((code & kUnpacked) != 0) {
      keys_.key_of(static_cast<std::size_t>(code & 0xFFFFFFFFu), key);
      return;
    }
    key.code = code;
    key.hash = mix(code);
    key.packed = true;
  }

  // A key's first row goes into its slot, whose value is then the row's
  // record; once a second row turns up, every row of the key is listed for
  // place_rows, in file order. Returns 1 for a key new to the table, else 0.
  static std::size_t enter_key(KeyTable& table, const Key& key,
                               std::uint32_t record,
                               std::vector<Shared>& shared) {
    const std::size_t i = table.find(key);
    KeyTable::Slot& slot = table[i];
    const auto slot_number = static_cast<std::uint32_t>(i);
    if (slot.count == 0) {
      table.store(i, key);
      slot.value = record;
    } else if (slot.count == 1) {
      shared.push_back(Shared{slot_number, slot.value});
      slot.value = kNoNumber;
    }
    if (slot.count > 0) shared.push_back(Shared{slot_number, record});
    return slot.count++ == 0 ? 1 : 0;
  }

  // Gives each key of several rows its range of the part's order when its
  // last row is met, going from the last listed row to the first, and
  // fills the range from its end, so that it holds the key's rows in file
  // order.
  static void place_rows(Part& part, const std::vector<Shared>& shared) {
    part.order.resize(shared.size());
    std::uint32_t next_range = 0;
    for (std::size_t i = shared.size(); i-- > 0;) {
      if (i >= kAhead) prefetch(&part.table[shared[i - kAhead].slot]);
      KeyTable::Slot& slot = part.table[shared[i].slot];
      if (slot.value == kNoNumber) {
        next_range += slot.count;
        slot.value = next_range;
      }
      part.order[--slot.value] = shared[i].record;
    }
  }

  EnteredKeys keys_;
  AppendedValues& values_;
  std::vector<Part> parts_;
  unsigned part_bits_ = 0;
};

// Left rows are probed a batch at a time in stages that work on
// consecutive batches at once: the slots of one batch are requested, what
// the slots of the batch before point to, the records of the matches of the
// batch before that, for records that are rows' numbers the text of those
// rows, and the matches of the batch before that are handed on. Each stage
// then mostly finds in the cache what the stage before requested, and the
// cache misses overlap.
class RightIndexEngine : public JoinEngine {
 public:
  RightIndexEngine(const Rows& left_rows, const Rows& right_rows,
                   const JoinPlan& plan, RunPolicy policy)
      : JoinEngine(plan.appended),
        left_rows_(left_rows),
        plan_(plan),
        listed_matches_(policy.listed_matches()),
        index_(right_rows, plan_.right_keys, values_, policy) {
    if (policy.counts_matches_first(left_rows.size())) count_matches();
  }

  std::size_t matches_before(std::size_t left) const override {
    return matches_before_.empty() ? left : matches_before_[left];
  }

  void find_matches(std::size_t begin, std::size_t end,
                    MatchSink& sink) const override {
    if (values_.referring()) {
      probe<true>(begin, end, sink);
    } else {
      probe<false>(begin, end, sink);
    }
  }

 private:
  struct Probe {
    std::string buffer;
    Key key;
    bool present = false;
  };

  // The matches of a left row that has more than
  // the policy's listed_matches(): where they stand among the listed
  // ones, and their records in the index.
  struct UnlistedMatches {
    std::size_t at;
    std::size_t left;
    const std::uint32_t* begin;
    const std::uint32_t* end;
  };

  struct Batch {
    std::size_t base = 0;
    std::size_t count = 0;
    Probe probes[kBatch];
    std::vector<Match> found;
    std::vector<UnlistedMatches> unlisted;
  };

  void request_slots(Batch& batch, std::size_t base, std::size_t end) const {
    batch.base = base;
    batch.count = std::min(kBatch, end - base);
    for (std::size_t j = 0; j < batch.count; ++j) {
      Probe& probe = batch.probes[j];
      const RowView row = left_rows_[base + j];
      prefetch_text_after(row);
      probe.present = probe_key(row, plan_.left_keys, probe.key, probe.buffer);
      if (probe.present) index_.prefetch_slot(probe.key.hash);
    }
  }

  void request_matches(const Batch& batch) const {
    for (std::size_t j = 0; j < batch.count; ++j) {
      if (batch.probes[j].present) {
        index_.prefetch_matches(batch.probes[j].key.hash);
      }
    }
  }

  void find_records(Batch& batch) const {
    batch.found.clear();
    batch.unlisted.clear();
    for (std::size_t j = 0; j < batch.count; ++j) {
      const Probe& probe = batch.probes[j];
      if (!probe.present) continue;
      const Matches found = index_.find(probe.key);
      if (static_cast<std::size_t>(found.end - found.begin) > listed_matches_) {
        batch.unlisted.push_back(UnlistedMatches{
            batch.found.size(), batch.base + j, found.begin, found.end});
        continue;
      }
      for (const std::uint32_t* r = found.begin; r != found.end; ++r) {
        values_.prefetch_record(*r);
        batch.found.push_back(Match{batch.base + j, *r});
      }
    }
  }

  void request_texts(const Batch& batch) const {
    for (const Match& match : batch.found) values_.prefetch_text(match.record);
  }

  // Hands `sink` the matches of `batch` in order, those of a left row that
  // has too many to list a piece at a time.
  static void hand_on(const Batch& batch, MatchSink& sink) {
    constexpr std::size_t kPiece = 256;
    std::size_t from = 0;
    for (const UnlistedMatches& rows : batch.unlisted) {
      sink.add(batch.found.data() + from, rows.at - from);
      from = rows.at;
      Match piece[kPiece];
      for (const std::uint32_t* r = rows.begin; r != rows.end;) {
        const std::size_t count =
            std::min(kPiece, static_cast<std::size_t>(rows.end - r));
        for (std::size_t i = 0; i < count; ++i) {
          piece[i] = Match{rows.left, r[i]};
        }
        sink.add(piece, count);
        r += count;
      }
    }
    sink.add(batch.found.data() + from, batch.found.size() - from);
  }

  // The stages over the batches of left rows from `begin` to `end` - 1;
  // with `kTexts`, for records that are rows' numbers, the stage that
  // requests their text comes before the matches are handed on. Without
  // it that stage only delays them: two_keys at 1M took a tenth more
  // cycles with it.
  template <bool kTexts>
  void probe(std::size_t begin, std::size_t end, MatchSink& sink) const {
    constexpr std::size_t kHand = kTexts ? 4 : 3;
    constexpr std::size_t kStages = kHand + 1;
    std::vector<Batch> ring(kStages);
    const std::size_t batches = (end - begin + kBatch - 1) / kBatch;
    for (std::size_t t = 0; t < batches + kStages - 1; ++t) {
      if (t < batches) {
        request_slots(ring[t % kStages], begin + t * kBatch, end);
      }
      if (t >= 1 && t - 1 < batches) request_matches(ring[(t - 1) % kStages]);
      if (t >= 2 && t - 2 < batches) find_records(ring[(t - 2) % kStages]);
      if (kTexts && t >= 3 && t - 3 < batches) {
        request_texts(ring[(t - 3) % kStages]);
      }
      if (t >= kHand && t - kHand < batches) {
        hand_on(ring[(t - kHand) % kStages], sink);
      }
    }
  }

  void count_matches() {
    matches_before_.resize(left_rows_.size() + 1);
    std::size_t matches = 0;
    std::string scratch;
    for (std::size_t i = 0; i < left_rows_.size(); ++i) {
      matches_before_[i] = matches;
      Key key;
      if (!probe_key(left_rows_[i], plan_.left_keys, key, scratch)) continue;
      const Matches found = index_.find(key);
      matches += static_cast<std::size_t>(found.end - found.begin);
    }
    matches_before_[left_rows_.size()] = matches;
  }

  const Rows& left_rows_;
  const JoinPlan plan_;
  const std::size_t listed_matches_;
  const RowIndex index_;
  std::vector<std::size_t> matches_before_;
};

}  // namespace

std::unique_ptr<JoinEngine> build_right_index(const Rows& left_rows,
                                              const Rows& right_rows,
                                              const JoinPlan& plan,
                                              RunPolicy policy) {
  return std::make_unique<RightIndexEngine>(left_rows, right_rows, plan,
                                            policy);
}
