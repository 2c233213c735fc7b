// The character classes and whitespace helpers that every reader shares.
#include "utils.h"

#include <istream>
#include <string>
#include <string_view>

// Classifies characters by fixed ranges of int, so a stream's negative end value falls in no
// class; dropsp() and the trims rest on is_space().
bool is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The range runs from 9 to 13: tab, newline, vertical tab, form feed, carriage return.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_value_char(int c) { return is_letter(c) || is_digit(c) || c == '\''; }

bool is_beyond_ascii(int c) { return c >= 0x80 && c <= 0xFF; }

std::size_t no_break_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\xA0') return 1;
  return text[at] == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0'
             ? 2
             : 0;
}

bool starts_as_comment(std::string_view line) {
  return line.substr(0, 2) == "--" || line.substr(0, 2) == "//" ||
         line.substr(0, 1) == "#";
}

void dropsp(std::istream& in) {
  int c;
  do {
    c = in.get();
  } while (is_space(c));
  in.unget();
}

namespace {

// Where char is signed, a byte such as 0xE9 would otherwise arrive negative.
bool is_space_char(char c) { return is_space(static_cast<unsigned char>(c)); }

}  // namespace

std::string trim_front(const std::string& s) {
  std::string::size_type first = 0;
  while (first < s.size() && is_space_char(s[first])) ++first;
  return s.substr(first);
}

std::string trim_back(const std::string& s) {
  // One past the last byte kept; it reaches 0 for all-whitespace input, giving an empty string.
  std::string::size_type end = s.size();
  while (end > 0 && is_space_char(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string trim(const std::string& s) { return trim_front(trim_back(s)); }

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}
