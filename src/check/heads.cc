// Findings on head lines: names that end at a byte that is dropped, missing
// names and types, heads that run on to later lines, attributes twice.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "check/findings.h"
#include "diagnostics.h"
#include "table.h"
#include "utils.h"

namespace {

// Walks a head line that the head reader has read without error, as that
// reader does, noting where each attribute's name starts and which byte
// ended it.
class HeadWalk {
 public:
  HeadWalk(std::string_view text, std::size_t begin, std::size_t end)
      : text_(text), p_(begin), end_(end) {}

  struct Name {
    std::size_t start;    // where the name (or the byte that ends it) is
    std::size_t dropped;  // where the byte that ended it is, or end_
  };

  // Skips the relation name and the "(".
  void open() {
    while (p_ < end_ && is_letter(byte())) ++p_;
    skip_space();
    ++p_;
    skip_space();
  }

  // Reads one attribute; returns false once the list is closed.
  bool next(Name& name) {
    if (p_ >= end_) return false;
    skip_space();
    name.start = p_;
    while (p_ < end_ && is_letter(byte())) ++p_;
    name.dropped = p_;
    if (p_ < end_) ++p_;
    read_type();
    skip_space();
    if (p_ < end_ && text_[p_] == ',') ++p_;
    if (p_ < end_ && text_[p_] == ')') {
      p_ = end_;
      return true;
    }
    return true;
  }

 private:
  int byte() const { return static_cast<unsigned char>(text_[p_]); }

  void skip_space() {
    while (p_ < end_ && is_space(byte())) ++p_;
  }

  void read_type() {
    skip_space();
    bool opened = false;
    while (p_ < end_ &&
           (is_letter(byte()) || is_digit(byte()) || text_[p_] == '(')) {
      if (text_[p_] == '(') opened = true;
      ++p_;
    }
    if (opened && p_ < end_) ++p_;
  }

  std::string_view text_;
  std::size_t p_;
  std::size_t end_;
};

bool any_empty(const Header& header) {
  for (const Attribute& a : header) {
    if (a.name.empty() || a.type.empty()) return true;
  }
  return false;
}

}  // namespace

void check_head(std::string_view text, const BlockLayout& block,
                const Table& table, std::vector<Finding>& findings) {
  const Header& header = table.head.header;
  HeadWalk walk(text, block.head_begin, block.head_end);
  walk.open();
  bool dropped_close = false;
  HeadWalk::Name name;
  for (std::size_t i = 0; i < header.size() && walk.next(name); ++i) {
    const Attribute& a = header[i];
    const char ender = name.dropped < text.size() ? text[name.dropped] : ' ';
    if (a.name.empty()) {
      findings.push_back(Finding{name.start, finding_empty_attribute_name()});
    } else if (ender == ',') {
      findings.push_back(Finding{
          name.dropped, finding_attribute_without_type(a.name, a.type)});
    } else if (ender == ')') {
      dropped_close = true;
    } else if (!is_space(static_cast<unsigned char>(ender))) {
      findings.push_back(
          Finding{name.dropped, finding_attribute_cut(a.name, ender)});
    } else if (a.type.empty()) {
      findings.push_back(Finding{name.start, finding_empty_type(a.name)});
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (header[j] == a) {
        findings.push_back(Finding{
            name.start, finding_attribute_twice(a.name + " " + a.type)});
        break;
      }
    }
  }
  const std::size_t last_line = line_of(text, block.head_end - 1);
  if (last_line > line_of(text, block.head_begin) &&
      (dropped_close || any_empty(header))) {
    findings.push_back(
        Finding{block.head_begin, finding_head_runs_on(last_line)});
  }
}
