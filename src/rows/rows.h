#ifndef NATJOIN_ROWS_ROWS_H_
#define NATJOIN_ROWS_ROWS_H_

// How the data rows of a relation are stored: one line of text a row, as the
// writer gives it, and where each value ends. A list may be read by any
// number of threads at once while nobody changes it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "rows/line_starts.h"
#include "rows/source_text.h"
#include "rows/uninitialised.h"

// The values of one data row. Nothing ties its length to the header.
using Row = std::vector<std::string>;

// A row number that names no row.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// One row of a Rows list, read where the list keeps it. The view is valid as
// long as the list is neither changed nor destroyed.
class RowView {
 public:
  RowView(const char* line, const std::uint32_t* ends, std::size_t count)
      : line_(line), ends_(ends), count_(count) {}

  std::size_t size() const { return count_; }

  std::string_view operator[](std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1] + 1;
    return std::string_view(line_ + start, ends_[i] - start);
  }

  // The row as the writer gives it: its values joined by ",", no line end.
  std::string_view line() const {
    return std::string_view(line_, count_ == 0 ? 0 : ends_[count_ - 1]);
  }

  // The position in line() where each value ends.
  const std::uint32_t* ends() const { return ends_; }

  Row to_row() const;

 private:
  const char* line_;
  const std::uint32_t* ends_;
  std::size_t count_;
};

// Values side by side in a row, from any of its values on: what a join
// appends of a right row, read where the row keeps it. Their ends are the
// row's, counted from `shift` bytes before where the first value starts;
// all values of a row have none. It is kept apart from RowView, which is
// read far more often and is quicker without the shift: two_keys at 1M
// took 12 % more cycles with it there.
class ValuesView {
 public:
  // All values of `row`.
  ValuesView(RowView row)  // NOLINT(google-explicit-constructor)
      : line_(row.line().data()), ends_(row.ends()), count_(row.size()) {}

  // The `count` values of `row` from value `first` on, which it holds.
  ValuesView(RowView row, std::size_t first, std::size_t count)
      : ends_(row.ends() + first), count_(count) {
    shift_ = first == 0 ? 0 : row.ends()[first - 1] + 1;
    line_ = row.line().data() + shift_;
  }

  std::size_t size() const { return count_; }

  // The values as the writer gives them: joined by ",", no line end.
  std::string_view line() const {
    return std::string_view(line_, count_ == 0 ? 0 : end(count_ - 1));
  }

  // The position in line() where value `i` ends.
  std::uint32_t end(std::size_t i) const { return ends_[i] - shift_; }

 private:
  const char* line_;
  const std::uint32_t* ends_;
  std::size_t count_;
  std::uint32_t shift_ = 0;
};

// The data rows of a relation, in file order. They are kept as the text the
// writer gives for them, one line per row, plus where each value ends: a
// million rows of three short values take about 40 MB this way, against
// some 136 MB as a vector of rows of strings, and writing them is one copy.
// Rows read from a file whose lines are already in that form keep their
// text where it is, in the file's text, which they then share. Where a row's
// text starts takes 4 bytes a row (rows/line_starts.h); where its first
// value end lies follows
// from the row's number while all rows hold as many values, as nearly all
// do, and takes 8 bytes more a row only once they differ.
class Rows {
 public:
  class const_iterator;

  Rows() = default;
  Rows(std::initializer_list<Row> rows);

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  RowView operator[](std::size_t i) const {
    const char* line = text().data() + lines_[i];
    if (width_ != kMixed) {
      return RowView(line, ends_.data() + i * width_, width_);
    }
    const std::size_t first = firsts_[i];
    const std::size_t next = i + 1 < size() ? firsts_[i + 1] : ends_.size();
    return RowView(line, ends_.data() + first, next - first);
  }
  const_iterator begin() const;
  const_iterator end() const;

  // Where operator[] finds row `i`: its text's place in the index, its
  // first value end, and its text; what reading rows at random waits for.
  const void* line_entry(std::size_t i) const { return lines_.entry(i); }
  const void* ends_entry(std::size_t i) const {
    return ends_.data() + first_value(i);
  }
  const char* line_start(std::size_t i) const {
    return text().data() + lines_[i];
  }

  // The text of rows `begin` to `end` - 1, each followed by a line end.
  std::string_view text_of(std::size_t begin, std::size_t end) const {
    const std::string_view all = text();
    if (begin >= end) return all.substr(0, 0);
    // Starts within the text, which a size_t spans.
    const auto first = static_cast<std::size_t>(lines_[begin]);
    const std::size_t last =
        end < size() ? static_cast<std::size_t>(lines_[end]) : all.size();
    return all.substr(first, last - first);
  }

  // The text of every row, each followed by a line end.
  std::string_view text() const {
    return shared_
               ? std::string_view(shared_->data() + shared_begin_, shared_size_)
               : std::string_view(own_.data(), own_.size());
  }

  void push_back(const Row& row);

  // Lets the rows that follow keep their text in `source` when their lines
  // there, from `next` on, are already as the writer gives them. Only for
  // a list that is still empty.
  void share(std::shared_ptr<const SourceText> source, const char* next);

  // Where the next row's text must start to stay in the shared text, or
  // null when the rows keep no shared text.
  const char* shared_end() const {
    return shared_ ? shared_->data() + shared_begin_ + shared_size_ : nullptr;
  }

  // A row is added in one of three ways. Value by value: start_row(), each
  // value with add_value(), finish_row(). Or as a line already in written
  // form: the end of each value with add_value_end(), counted from the
  // line's start, then add_written_row() with the line, or, for a line at
  // shared_end(), add_shared_row() with its size. drop_value_ends() takes
  // back the ends of a row that is not added after all.
  void start_row();
  void add_value(std::string_view value);
  void finish_row();
  void add_value_end(std::uint32_t end) { ends_.push_back(end); }
  void add_written_row(const char* begin, const char* end,
                       std::size_t first_value);
  void add_shared_row(std::size_t first_value, std::size_t size) {
    index_row(shared_size_, first_value);
    shared_size_ += size + 1;
  }
  void drop_value_ends(std::size_t first_value) { ends_.resize(first_value); }

  // Gives back where each row and value lies, keeping the rows' text and
  // their number: after it, only size(), empty() and text() may be asked,
  // as the echo of rows that no join reads any more asks them.
  void give_back_index();

  // How many values all rows hold together.
  std::size_t value_count() const { return ends_.size(); }

  // Whether the rows are kept as rows that all hold as many values, where
  // a row's values start following from its number.
  bool one_width() const { return width_ != kMixed; }

  void reserve(std::size_t rows, std::size_t values, std::size_t bytes);

  // Adds the row of the values of `first` followed by those of `second`.
  void add_row(RowView first, ValuesView second);

  // Adds the rows of `more` after these. Text that continues the shared
  // text stays where it is.
  void append(const Rows& more);

  // Several threads may build rows at once, each in room of its own made
  // after these rows: the rows of a part, counted as an Extent
  // (rows/extent.h), go in by a Filler or a SharedFiller (rows/fill.h);
  // the rows of a piece read into a list of its own, by a PieceCopy
  // (rows/piece_copy.h).
  struct Extent;
  class Filler;
  class SharedFiller;
  class PieceCopy;

  // When each of `pieces` continues the shared text where the one before
  // it ends, makes room after these rows for the rows of all of them and
  // returns the copy of each, to be done once; their text stays where it
  // is. Otherwise returns none and changes nothing: append() them one by
  // one instead.
  std::vector<PieceCopy> make_room_for(const std::vector<Rows>& pieces);

  // Makes room after these rows, which keep their text in the shared text,
  // for parts of the sizes in `extents` whose lines follow each other there,
  // and returns a filler for each. Several threads may fill different parts
  // at once; a filler that would write past its part, or a row of another
  // number of values than its extent tells, throws std::logic_error.
  std::vector<SharedFiller> make_room_in_shared_text(
      const std::vector<Extent>& extents);

  // Makes room after these rows for parts of the sizes in `extents`, in
  // order, and returns a filler for each. Several threads may fill
  // different parts at once; a filler that would write past its part, or a
  // row of another number of values than its extent tells, throws
  // std::logic_error.
  std::vector<Filler> make_room(const std::vector<Extent>& extents);

  friend bool operator==(const Rows& a, const Rows& b);

 private:
  // The part of the room made for rows that each filler writes in.
  class Room;

  // Where rows start: their text in text() and their first value end in
  // ends_.
  struct Span {
    std::uint64_t line;
    std::uint64_t values;
  };

  // The width_ of rows that differ in their number of values.
  static constexpr std::size_t kMixed = SIZE_MAX;

  // Adds the row whose text starts at `line` and whose values are those
  // from `first_value` on to the last value end added.
  void index_row(std::uint64_t line, std::size_t first_value) {
    const std::size_t values = ends_.size() - first_value;
    if (width_ != kMixed) {
      const std::size_t width = empty() ? values : width_;
      if (values != width || first_value != size() * width) {
        turn_mixed();
      } else {
        width_ = width;
      }
    }
    if (width_ == kMixed) firsts_.push_back(first_value);
    lines_.push_back(line);
  }

  [[noreturn]] static void throw_overflow();
  // Resizes `items` to `size`; a size that no vector of them can hold, as
  // a 64-bit count may be where size_t has 32 bits, is memory that runs
  // out.
  template <typename Vector>
  static void resize_room(Vector& items, std::uint64_t size) {
    if (size > items.max_size()) throw std::bad_alloc();
    items.resize(static_cast<std::size_t>(size));
  }
  void turn_mixed();
  void grow_index(std::uint64_t rows, std::size_t width,
                  std::size_t first_value, std::uint64_t text_end);
  static std::size_t joint_width(std::size_t width, std::uint64_t rows,
                                 std::size_t more);
  static std::size_t width_of(const Extent& extent);
  std::size_t first_value(std::size_t row) const {
    return width_ == kMixed ? firsts_[row] : row * width_;
  }
  template <typename Part>
  std::vector<Part> lay_out(const std::vector<Extent>& extents, Extent& next);
  void copy_index(const Rows& part, std::size_t first_row, Span at);
  bool extends_shared_text(const char* begin, const char* end) const;
  bool continued_by(const std::vector<Rows>& pieces) const;
  void own_text();

  std::vector<char, UninitialisedAllocator<char>> own_;
  std::shared_ptr<const SourceText> shared_;
  std::size_t shared_begin_ = 0;
  std::size_t shared_size_ = 0;
  // Where each value ends, relative to the start of its row.
  std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> ends_;
  // Where the text of each row starts in text().
  LineStarts lines_;
  // The values of each row while all rows hold as many, row i's values then
  // starting at ends_[i * width_]; kMixed once they differ, when firsts_
  // holds where each row's values start. Set by the first row.
  std::size_t width_ = 0;
  std::vector<std::size_t, UninitialisedAllocator<std::size_t>> firsts_;
  // Where the row that start_row() began starts.
  Span open_{0, 0};
};

bool operator!=(const Rows& a, const Rows& b);

// Goes through the rows in order, as a range-for loop does.
class Rows::const_iterator {
 public:
  const_iterator(const Rows& rows, std::size_t i) : rows_(&rows), i_(i) {}
  RowView operator*() const { return (*rows_)[i_]; }
  const_iterator& operator++() {
    ++i_;
    return *this;
  }
  bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

 private:
  const Rows* rows_;
  std::size_t i_;
};

#endif  // NATJOIN_ROWS_ROWS_H_
