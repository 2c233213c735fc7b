// The storage of a relation's rows: their text, owned or shared with the
// file it was read from, and the ends of their values.
#include "rows/rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rows/joined_row.h"
#include "rows/value_end.h"

Row RowView::to_row() const {
  Row row;
  row.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) row.emplace_back((*this)[i]);
  return row;
}

Rows::Rows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) push_back(row);
}

Rows::const_iterator Rows::begin() const { return const_iterator(*this, 0); }

Rows::const_iterator Rows::end() const { return const_iterator(*this, size()); }

void Rows::push_back(const Row& row) {
  start_row();
  for (const std::string& value : row) add_value(value);
  finish_row();
}

void Rows::share(std::shared_ptr<const SourceText> source, const char* next) {
  if (!empty() || shared_) return;
  shared_begin_ = static_cast<std::size_t>(next - source->data());
  shared_size_ = 0;
  shared_ = std::move(source);
}

void Rows::add_written_row(const char* begin, const char* end,
                           std::size_t first_value) {
  // The line is its row's text: it stays where it is when it follows the
  // shared text, and is copied whole otherwise.
  if (extends_shared_text(begin, end)) {
    add_shared_row(first_value, static_cast<std::size_t>(end - begin));
    return;
  }
  own_text();
  index_row(own_.size(), first_value);
  own_.insert(own_.end(), begin, end);
  own_.push_back('\n');
}

bool Rows::extends_shared_text(const char* begin, const char* end) const {
  if (!shared_) return false;
  const char* source_end = shared_->data() + shared_->size();
  return begin == shared_end() && end < source_end && *end == '\n';
}

// Rows that change hold their own text.
void Rows::own_text() {
  if (!shared_) return;
  const std::string_view shared = text();
  own_.assign(shared.begin(), shared.end());
  shared_.reset();
  shared_begin_ = 0;
  shared_size_ = 0;
}

void Rows::reserve(std::size_t rows, std::size_t values, std::size_t bytes) {
  lines_.reserve(rows);
  if (width_ == kMixed) firsts_.reserve(rows);
  ends_.reserve(values);
  if (!shared_) own_.reserve(bytes);
}

void Rows::add_row(RowView first, ValuesView second) {
  own_text();
  const JoinedRow row(first, second);
  end_in_row(row.bytes() - 1);  // throws for a row too long
  const std::size_t start = own_.size();
  const std::size_t first_value = ends_.size();
  resize_room(own_, std::uint64_t{start} + row.bytes());
  row.write_text(own_.data() + start);
  resize_room(ends_, std::uint64_t{first_value} + row.values());
  row.write_ends(ends_.data() + first_value);
  index_row(start, first_value);
}

void Rows::append(const Rows& more) {
  if (more.empty()) return;
  const Span at{text().size(), ends_.size()};
  const std::size_t first_row = size();
  if (more.shared_ && shared_ == more.shared_ &&
      more.shared_begin_ == shared_begin_ + shared_size_) {
    shared_size_ += more.shared_size_;
  } else {
    own_text();
    const std::string_view text = more.text();
    own_.insert(own_.end(), text.begin(), text.end());
  }
  resize_room(ends_, at.values + more.ends_.size());
  grow_index(std::uint64_t{first_row} + more.size(), more.width_,
             static_cast<std::size_t>(at.values), at.line + more.text().size());
  copy_index(more, first_row, at);
}

// Copies the value ends of `part` to `at.values` on, and where its rows
// start, moved by `at`, to row `first_row` on, into room already made.
void Rows::copy_index(const Rows& part, std::size_t first_row, Span at) {
  std::copy(part.ends_.begin(), part.ends_.end(),
            ends_.begin() + static_cast<std::ptrdiff_t>(at.values));
  for (std::size_t i = 0; i < part.size(); ++i) {
    lines_.set(first_row + i, part.lines_[i] + at.line);
  }
  if (width_ != kMixed) return;
  std::size_t* first = firsts_.data() + first_row;
  const auto shift = static_cast<std::size_t>(at.values);
  for (std::size_t i = 0; i < part.size(); ++i) {
    first[i] = part.first_value(i) + shift;
  }
}

// Rows of one width all keep their first value from here on: those of the
// rows so far follow from their width.
void Rows::turn_mixed() {
  if (width_ == kMixed) return;
  // As much room as for the row starts, which a reserve() may have made.
  firsts_.reserve(lines_.capacity());
  firsts_.resize(size());
  for (std::size_t i = 0; i < size(); ++i) firsts_[i] = i * width_;
  width_ = kMixed;
}

// Makes room for row `rows` - 1 at the most, the rows added holding `width`
// values each from value `first_value` on, or differing in that when it is
// kMixed, their text ending by `text_end`. The caller writes where they
// start.
void Rows::grow_index(std::uint64_t rows, std::size_t width,
                      std::size_t first_value, std::uint64_t text_end) {
  if (rows <= size()) return;
  const std::size_t joint = joint_width(width_, size(), width);
  if (joint != kMixed && first_value == size() * joint) {
    width_ = joint;
  } else {
    turn_mixed();
    // The first values before the row starts, so that no row is ever
    // without its first value.
    resize_room(firsts_, rows);
  }
  lines_.resize(rows, text_end);
}

// The width of `rows` rows of `width` followed by rows of `more`.
std::size_t Rows::joint_width(std::size_t width, std::uint64_t rows,
                              std::size_t more) {
  return rows == 0 || width == more ? more : kMixed;
}

void Rows::start_row() {
  own_text();
  open_ = Span{own_.size(), ends_.size()};
}

void Rows::add_value(std::string_view value) {
  if (ends_.size() > open_.values) own_.push_back(',');
  own_.insert(own_.end(), value.begin(), value.end());
  ends_.push_back(end_in_row(own_.size() - open_.line));
}

void Rows::finish_row() {
  own_.push_back('\n');
  index_row(open_.line, static_cast<std::size_t>(open_.values));
}

void Rows::give_back_index() {
  lines_.forget();
  decltype(ends_)().swap(ends_);
  decltype(firsts_)().swap(firsts_);
}

bool operator==(const Rows& a, const Rows& b) {
  if (a.text() != b.text() || a.ends_ != b.ends_ || !(a.lines_ == b.lines_)) {
    return false;
  }
  // The same rows may be kept by their width in one and row by row in the
  // other.
  if (a.width_ == b.width_ && a.width_ != Rows::kMixed) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.first_value(i) != b.first_value(i)) return false;
  }
  return true;
}

bool operator!=(const Rows& a, const Rows& b) { return !(a == b); }
