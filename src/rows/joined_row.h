#ifndef NATJOIN_ROWS_JOINED_ROW_H_
#define NATJOIN_ROWS_JOINED_ROW_H_

// The text and value ends of a row that a join makes of two, worked out in
// one place for all that write or count one: Rows, its fillers and
// extents, and the pieces that write/ fills.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "rows/rows.h"

// The row of the values of `first` followed by those of `second`, as the
// writer gives it: the two lines, a "," between them when both hold values,
// and a line end.
class JoinedRow {
 public:
  JoinedRow(RowView first, ValuesView second)
      : first_(first),
        second_(second),
        shift_(first.line().size() +
               (first.size() > 0 && second.size() > 0 ? 1 : 0)) {}

  // Its bytes, the line end included.
  std::size_t bytes() const { return shift_ + second_.line().size() + 1; }
  std::size_t values() const { return first_.size() + second_.size(); }

  // Writes its bytes() bytes to `text`, in plain copies: a row is too short
  // for a call per piece.
  void write_text(char* text) const {
    const std::string_view head = first_.line();
    const std::string_view tail = second_.line();
    if (!head.empty()) std::memcpy(text, head.data(), head.size());
    if (shift_ > head.size()) text[head.size()] = ',';
    if (!tail.empty()) std::memcpy(text + shift_, tail.data(), tail.size());
    text[shift_ + tail.size()] = '\n';
  }

  // Writes where each of its values() values ends, counted from its start,
  // to `ends`.
  void write_ends(std::uint32_t* ends) const {
    for (std::size_t i = 0; i < first_.size(); ++i) ends[i] = first_.ends()[i];
    ends += first_.size();
    const auto shift = static_cast<std::uint32_t>(shift_);
    for (std::size_t i = 0; i < second_.size(); ++i) {
      ends[i] = second_.end(i) + shift;
    }
  }

 private:
  RowView first_;
  ValuesView second_;
  std::size_t shift_;  // where the values of `second` start
};

#endif  // NATJOIN_ROWS_JOINED_ROW_H_
