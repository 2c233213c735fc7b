#ifndef NATJOIN_JOIN_RECORDS_H_
#define NATJOIN_JOIN_RECORDS_H_

// The records of appended values: what a match reads of its right row.
// Where every right row holds those values side by side, a record is the
// row's number, and its values are read in the row. Otherwise they are
// copied: the byte layout of such a record, in 4-byte words, is a word for
// each of the n values with where it ends in the text, then the text, the
// values joined by ",", padded to a word. Every record of a join has the
// same n, which is kept once; with none, a record is a single unused word.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "join/batches.h"
#include "table.h"

// A record, row or group number that names none; 32-bit numbers stay below.
constexpr std::uint32_t kNoNumber = 0xFFFFFFFF;

// The values that the join appends from each right row, kept per row as one
// record: where each value ends, then their text. A match
// then reads one record in one place instead of the parts of a right row.
// Records are counted in 4-byte words, so that 32 bits reach 16 GiB.
// Once room is made, threads may put() records at once, each into records
// of its own; reading is safe from any number of threads while nobody puts.
class AppendedValues {
 public:
  explicit AppendedValues(const std::vector<std::size_t>& positions)
      : positions_(positions), side_by_side_(!positions.empty()) {
    for (std::size_t i = 1; i < positions.size(); ++i) {
      side_by_side_ = side_by_side_ && positions[i] == positions[i - 1] + 1;
    }
  }

  // Reads the values of `rows` in the rows themselves, a record being a
  // row's number, when every row holds them side by side, as all rows of
  // one width do that reach the last of them. Returns whether it does so;
  // the rows must then outlive the records. Only while there are none.
  bool refer_to(const Rows& rows) {
    if (side_by_side_ && rows.one_width() && !rows.empty() &&
        rows[0].size() > positions_.back()) {
      rows_ = &rows;
    }
    return referring();
  }

  // Whether a record is a row's number.
  bool referring() const { return rows_ != nullptr; }

  // Makes room for a record of each of `rows`, added one after another;
  // room that is never used is never touched and costs nothing.
  void reserve_for(const Rows& rows) {
    // Worked out in 64 bits: with a 32-bit size_t the product could wrap
    // round to room too small; room past any size_t is more than memory.
    const std::uint64_t words =
        std::uint64_t{rows.size()} * (positions_.size() + 1) +
        rows.text().size() / 4;
    grow(static_cast<std::size_t>(
        std::min<std::uint64_t>(words, SIZE_MAX / sizeof(std::uint32_t))));
  }

  // Adds the record of `row` after the others and returns where it starts.
  std::uint32_t add(RowView row) {
    const std::size_t at = used_;
    if (at >= kNoNumber) throw std::length_error(kTooManyJoinedValues);
    write(row, claim(words_for(row)));
    return static_cast<std::uint32_t>(at);
  }

  // Makes room for records of `words` words in all, which put() places.
  void make_room(std::size_t words) {
    if (words >= kNoNumber) throw std::length_error(kTooManyJoinedValues);
    grow(words);
    used_ = words;
  }

  // Writes the record of `row` at `record`, in the room made for it.
  void put(RowView row, std::uint32_t record) {
    write(row, words_.get() + record);
  }

  // The words that the record of `row` takes.
  std::size_t words_for(RowView row) const {
    if (positions_.empty()) return 1;
    // A record's text is below 4 GiB, so its words fit any size_t.
    return positions_.size() +
           static_cast<std::size_t>((text_bytes(row) + 3) / 4);
  }

  // The values of `record`, for records that are rows' numbers.
  ValuesView in_row(std::uint32_t record) const {
    return ValuesView((*rows_)[record], positions_.front(), positions_.size());
  }

  // The values of `record`, for records of their own.
  ValuesView in_record(std::uint32_t record) const {
    const std::uint32_t* ends = words_.get() + record;
    return RowView(reinterpret_cast<const char*>(ends + positions_.size()),
                   ends, positions_.size());
  }

  // Where the record after `record` starts.
  std::uint32_t next(std::uint32_t record) const {
    const std::size_t count = positions_.size();
    if (count == 0) return record + 1;
    const std::uint32_t bytes = words_[record + count - 1];
    return static_cast<std::uint32_t>(record + count + (bytes + 3) / 4);
  }

  // Requests the cache lines that a short record spans, or, for a row's
  // number, where the row's text and value ends lie: prefetch_text() then
  // requests the text, once they have arrived.
  void prefetch_record(std::uint32_t record) const {
    if (rows_ != nullptr) {
      prefetch(rows_->line_entry(record));
      prefetch(rows_->ends_entry(record));
      return;
    }
    // Integer arithmetic: the second line may lie past the last record.
    const auto start = reinterpret_cast<std::uintptr_t>(words_.get() + record);
    prefetch(reinterpret_cast<const void*>(start));
    prefetch(reinterpret_cast<const void*>(start + 48));
  }

  // Requests the text of the row whose number is `record`.
  void prefetch_text(std::uint32_t record) const {
    if (rows_ == nullptr) return;
    const auto start =
        reinterpret_cast<std::uintptr_t>(rows_->line_start(record));
    prefetch(reinterpret_cast<const void*>(start));
    prefetch(reinterpret_cast<const void*>(start + 48));
  }

 private:
  // Whether the values of `row` lie in its text as a record holds them:
  // one piece, commas included.
  bool in_one_piece(RowView row) const {
    return side_by_side_ && positions_.back() < row.size();
  }

  // Where the values of such a row start in its text.
  std::uint32_t piece_start(RowView row) const {
    const std::size_t first = positions_.front();
    return first == 0 ? 0 : row.ends()[first - 1] + 1;
  }

  std::uint64_t text_bytes(RowView row) const {
    if (in_one_piece(row)) {
      return row.ends()[positions_.back()] - piece_start(row);
    }
    std::uint64_t bytes = positions_.empty() ? 0 : positions_.size() - 1;
    for (std::size_t p : positions_) bytes += value_at(row, p).size();
    if (bytes > UINT32_MAX) throw std::length_error(kRowTooLong);
    return bytes;
  }

  // Writes the record of `row` from `word` on, a missing value as empty.
  void write(RowView row, std::uint32_t* word) const {
    const std::size_t count = positions_.size();
    if (in_one_piece(row)) {
      const std::uint32_t* ends = row.ends() + positions_.front();
      const std::uint32_t start = piece_start(row);
      for (std::size_t i = 0; i < count; ++i) word[i] = ends[i] - start;
      std::memcpy(word + count, row.line().data() + start,
                  ends[count - 1] - start);
      return;
    }
    char* text = reinterpret_cast<char*>(word + count);
    char* out = text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) *out++ = ',';
      const std::string_view value = value_at(row, positions_[i]);
      if (!value.empty()) std::memcpy(out, value.data(), value.size());
      out += value.size();
      *word++ = static_cast<std::uint32_t>(out - text);
    }
  }

  static std::string_view value_at(RowView row, std::size_t p) {
    return p < row.size() ? row[p] : std::string_view();
  }

  // Returns `n` words at the end of the records, which the caller fills.
  std::uint32_t* claim(std::size_t n) {
    if (n > capacity_ - used_) grow(std::max(used_ + n, 2 * capacity_));
    std::uint32_t* words = words_.get() + used_;
    used_ += n;
    return words;
  }

  // The words are left uninitialised, unlike a vector's: every word is
  // written before it is read, and zeroing the room up front would touch
  // memory that may never be used.
  void grow(std::size_t capacity) {
    std::unique_ptr<std::uint32_t[]> bigger(new std::uint32_t[capacity]);
    if (used_ > 0) {
      std::memcpy(bigger.get(), words_.get(), used_ * sizeof(std::uint32_t));
    }
    words_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::vector<std::size_t> positions_;
  // Whether those values stand side by side in a row, in order.
  bool side_by_side_;
  // The rows whose numbers are the records, or null.
  const Rows* rows_ = nullptr;
  std::unique_ptr<std::uint32_t[]> words_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

#endif  // NATJOIN_JOIN_RECORDS_H_
