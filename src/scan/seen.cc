// The recorder of what the readers report: each report kept as it comes.
#include "scan/seen.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

void Seen::query_line(std::size_t begin, std::size_t end) {
  query.begin = begin;
  query.end = end;
}

void Seen::query_name(std::size_t start, std::size_t ender) {
  query.names.push_back(NameSeen{start, ender});
}

void Seen::query_name_dropped(std::size_t start, std::size_t end) {
  query.dropped_start = start;
  query.dropped_end = end;
}

void Seen::block(std::size_t begin) {
  blocks.emplace_back();
  blocks.back().begin = begin;
}

void Seen::attribute(std::size_t name_begin, std::size_t ender) {
  blocks.back().attributes.push_back(AttributeSeen{name_begin, ender});
}

void Seen::head_closed(std::size_t at) { blocks.back().close = at; }

void Seen::rows(std::vector<RowPlace> rows) {
  blocks.back().rows.add(std::move(rows));
}

void RowsSeen::add(std::vector<RowSeen> list) {
  starts_.push_back(size_);
  size_ += list.size();
  lists_.push_back(std::move(list));
}

const RowSeen& RowsSeen::operator[](std::size_t i) const {
  if (i < starts_[last_] || i >= starts_[last_] + lists_[last_].size()) {
    last_ = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin() -
        1);
  }
  return lists_[last_][i - starts_[last_]];
}
