// The storage of a relation's rows: their text, owned or shared with the
// file it was read from, and the ends of their values.
#include "rows/rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tasks/tasks.h"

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
  const std::string_view head = first.line();
  const std::string_view tail = second.line();
  const bool comma = first.size() > 0 && second.size() > 0;
  const std::size_t shift = head.size() + (comma ? 1 : 0);
  end_in_row(shift + tail.size());  // throws for a row too long
  const std::size_t start = own_.size();
  spans_.push_back(Span{start, ends_.size()});
  // One resize and plain copies: a row is too short for a call per piece.
  own_.resize(start + shift + tail.size() + 1);
  char* out = own_.data() + start;
  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  if (comma) out[head.size()] = ',';
  if (!tail.empty()) std::memcpy(out + shift, tail.data(), tail.size());
  out[shift + tail.size()] = '\n';
  for (std::size_t i = 0; i < first.size(); ++i) {
    ends_.push_back(first.ends()[i]);
  }
  for (std::size_t i = 0; i < second.size(); ++i) {
    ends_.push_back(second.ends()[i] + static_cast<std::uint32_t>(shift));
  }
}

void Rows::append(const Rows& more) {
  if (more.empty()) return;
  const std::size_t line_shift = text().size();
  const std::size_t value_shift = ends_.size();
  if (more.shared_ && shared_ == more.shared_ &&
      more.shared_begin_ == shared_begin_ + shared_size_) {
    shared_size_ += more.shared_size_;
  } else {
    own_text();
    const std::string_view text = more.text();
    own_.insert(own_.end(), text.begin(), text.end());
  }
  ends_.insert(ends_.end(), more.ends_.begin(), more.ends_.end());
  spans_.reserve(spans_.size() + more.spans_.size());
  for (const Span& span : more.spans_) {
    spans_.push_back(Span{span.line + line_shift, span.values + value_shift});
  }
}

void Rows::append(const std::vector<Rows>& pieces, std::size_t threads) {
  if (!continued_by(pieces)) {
    for (const Rows& piece : pieces) append(piece);
    return;
  }
  // Where the rows, values and text of each piece go.
  std::vector<Span> starts;
  std::vector<std::size_t> first_rows;
  starts.reserve(pieces.size());
  first_rows.reserve(pieces.size());
  Span next{shared_size_, ends_.size()};
  std::size_t rows = spans_.size();
  for (const Rows& piece : pieces) {
    starts.push_back(next);
    first_rows.push_back(rows);
    next.line += piece.shared_size_;
    next.values += piece.ends_.size();
    rows += piece.spans_.size();
  }
  shared_size_ = next.line;
  ends_.resize(next.values);
  spans_.resize(rows);
  run_tasks(threads, pieces.size(), [&](std::size_t i) {
    const Rows& piece = pieces[i];
    std::copy(piece.ends_.begin(), piece.ends_.end(),
              ends_.begin() + static_cast<std::ptrdiff_t>(starts[i].values));
    Span* out = spans_.data() + first_rows[i];
    for (const Span& span : piece.spans_) {
      *out++ = Span{span.line + starts[i].line, span.values + starts[i].values};
    }
  });
}

std::vector<Rows::SharedFiller> Rows::make_room_in_shared_text(
    const std::vector<Extent>& extents) {
  if (!shared_) throw std::logic_error("no shared text to make room in");
  std::vector<SharedFiller> fillers;
  fillers.reserve(extents.size());
  Extent next{spans_.size(), ends_.size(), shared_size_};
  for (const Extent& extent : extents) {
    const Extent end{next.rows + extent.rows, next.values + extent.values,
                     next.bytes + extent.bytes};
    fillers.push_back(SharedFiller(*this, next, end));
    next = end;
  }
  if (shared_begin_ + next.bytes > shared_->size()) {
    throw std::logic_error("rows past the end of the shared text");
  }
  spans_.resize(next.rows);
  ends_.resize(next.values);
  shared_size_ = next.bytes;
  return fillers;
}

void Rows::throw_overflow() {
  throw std::logic_error("rows written past the room made for them");
}

std::vector<Rows::Filler> Rows::make_room(const std::vector<Extent>& extents) {
  own_text();
  std::vector<Filler> fillers;
  fillers.reserve(extents.size());
  Extent next{spans_.size(), ends_.size(), own_.size()};
  for (const Extent& extent : extents) {
    const Extent end{next.rows + extent.rows, next.values + extent.values,
                     next.bytes + extent.bytes};
    fillers.push_back(Filler(*this, next, end));
    next = end;
  }
  spans_.resize(next.rows);
  ends_.resize(next.values);
  own_.resize(next.bytes);
  return fillers;
}

void Rows::Filler::add_row(RowView first, RowView second) {
  const std::string_view head = first.line();
  const std::string_view tail = second.line();
  const bool comma = first.size() > 0 && second.size() > 0;
  const std::size_t shift = head.size() + (comma ? 1 : 0);
  const std::size_t bytes = shift + tail.size() + 1;
  const std::size_t values = first.size() + second.size();
  if (at_.rows == end_.rows || bytes > end_.bytes - at_.bytes ||
      values > end_.values - at_.values) {
    throw_overflow();
  }
  end_in_row(bytes - 1);  // throws for a row too long
  rows_->spans_[at_.rows++] = Span{at_.bytes, at_.values};
  char* out = rows_->own_.data() + at_.bytes;
  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  if (comma) out[head.size()] = ',';
  if (!tail.empty()) std::memcpy(out + shift, tail.data(), tail.size());
  out[bytes - 1] = '\n';
  at_.bytes += bytes;
  std::uint32_t* ends = rows_->ends_.data() + at_.values;
  for (std::size_t i = 0; i < first.size(); ++i) ends[i] = first.ends()[i];
  ends += first.size();
  for (std::size_t i = 0; i < second.size(); ++i) {
    ends[i] = second.ends()[i] + static_cast<std::uint32_t>(shift);
  }
  at_.values += values;
}

// Whether each of `pieces` keeps its text in the shared text, right where
// the one before it ends.
bool Rows::continued_by(const std::vector<Rows>& pieces) const {
  if (!shared_) return false;
  std::size_t end = shared_begin_ + shared_size_;
  for (const Rows& piece : pieces) {
    if (piece.empty()) continue;
    if (piece.shared_ != shared_ || piece.shared_begin_ != end) return false;
    end += piece.shared_size_;
  }
  return true;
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
