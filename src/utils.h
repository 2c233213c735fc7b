#ifndef NATJOIN_UTILS_H_
#define NATJOIN_UTILS_H_

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

// A byte offset that names no byte of the text: where a byte would be when
// there is none (the input had ended), or the place of what has none.
constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

// Character classes of the C locale, applied to a byte's unsigned value or to
// the end-of-input value of a stream; bytes 0x80 to 0xFF and the end of input
// belong to none of them.
bool is_letter(int c);
bool is_digit(int c);
bool is_space(int c);

// The bytes of a value in a data row: letters, digits and apostrophes.
bool is_value_char(int c);

// Bytes 0x80 to 0xFF: of a character beyond ASCII, in whatever encoding.
bool is_beyond_ascii(int c);

// The bytes of the no-break space that starts at `at` of `text`: 1 for
// 0xA0 of a single-byte text, 2 for 0xC2 0xA0 of UTF-8, 0 for none. A word
// processor or a web page leaves one where a blank was meant.
std::size_t no_break_space_at(std::string_view text, std::size_t at);

// Whether `line` starts as a comment line of SQL, C or a shell does ("--",
// "//", "#"): the format has none.
bool starts_as_comment(std::string_view line);

// Takes characters from `in` up to the first one that is not whitespace and
// puts that one back. At the end of input the stream is left failed.
void dropsp(std::istream& in);

// Returns `s` without its leading whitespace.
std::string trim_front(const std::string& s);

// Returns `s` without its trailing whitespace.
std::string trim_back(const std::string& s);

// Returns `s` without leading and trailing whitespace; inner whitespace stays.
std::string trim(const std::string& s);

// Returns `text` with the letters A to Z made small; other bytes stay.
std::string lower_case(std::string_view text);

#endif  // NATJOIN_UTILS_H_
