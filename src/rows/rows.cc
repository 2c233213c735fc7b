// The storage of a relation's rows: their text, owned or shared with the
// file it was read from, and the ends of their values.
#include "rows/rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  spans_.push_back(Span{own_.size(), first_value});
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
  spans_.reserve(rows);
  ends_.reserve(values);
  if (!shared_) own_.reserve(bytes);
}

void Rows::add_row(RowView first, RowView second) {
  own_text();
  const JoinedRow row(first, second);
  end_in_row(row.bytes() - 1);  // throws for a row too long
  const std::size_t start = own_.size();
  const std::size_t first_value = ends_.size();
  spans_.push_back(Span{start, first_value});
  resize_room(own_, std::uint64_t{start} + row.bytes());
  row.write_text(own_.data() + start);
  resize_room(ends_, std::uint64_t{first_value} + row.values());
  row.write_ends(ends_.data() + first_value);
}

void Rows::append(const Rows& more) {
  if (more.empty()) return;
  const Span at{text().size(), ends_.size()};
  const std::size_t first_row = spans_.size();
  if (more.shared_ && shared_ == more.shared_ &&
      more.shared_begin_ == shared_begin_ + shared_size_) {
    shared_size_ += more.shared_size_;
  } else {
    own_text();
    const std::string_view text = more.text();
    own_.insert(own_.end(), text.begin(), text.end());
  }
  resize_room(ends_, at.values + more.ends_.size());
  spans_.resize(first_row + more.spans_.size());
  copy_index(more, first_row, at);
}

// Copies the value ends of `part` to `at.values` on, and its row starts,
// moved by `at`, to row `first_row` on, into room already made.
void Rows::copy_index(const Rows& part, std::size_t first_row, Span at) {
  std::copy(part.ends_.begin(), part.ends_.end(),
            ends_.begin() + static_cast<std::ptrdiff_t>(at.values));
  Span* out = spans_.data() + first_row;
  for (const Span& span : part.spans_) {
    *out++ = Span{span.line + at.line, span.values + at.values};
  }
}

void Rows::start_row() {
  own_text();
  spans_.push_back(Span{own_.size(), ends_.size()});
}

void Rows::add_value(std::string_view value) {
  if (ends_.size() > spans_.back().values) own_.push_back(',');
  own_.insert(own_.end(), value.begin(), value.end());
  ends_.push_back(end_in_row(own_.size() - spans_.back().line));
}

void Rows::finish_row() { own_.push_back('\n'); }

bool operator==(const Rows& a, const Rows& b) {
  if (a.text() != b.text() || a.ends_ != b.ends_) return false;
  if (a.spans_.size() != b.spans_.size()) return false;
  for (std::size_t i = 0; i < a.spans_.size(); ++i) {
    if (a.spans_[i].line != b.spans_[i].line ||
        a.spans_[i].values != b.spans_[i].values) {
      return false;
    }
  }
  return true;
}

bool operator!=(const Rows& a, const Rows& b) { return !(a == b); }
