// The texts of every message, and how bytes of the user's are shown in them.
#include "diagnostics.h"

#include <cstddef>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>

const char kMissingArguments[] = "Kimeneti/bemeneti f\xE1jl hi\xE1nyzik!";
const char kOutOfMemory[] = "natjoin: out of memory";
const char kRowTooLong[] = "a data row over 4 GiB";
const char kTooManyJoinedValues[] = "too many joined values";
const char kTooManyRows[] = "too many rows";

std::string escaped(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      shown += byte;
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  return shown;
}

std::string printable(const std::string& line) {
  constexpr std::size_t kShown = 80;
  std::string shown = escaped(std::string_view(line).substr(0, kShown));
  if (line.size() > kShown) shown += "...";
  return shown;
}

// The end of input has no character of its own, so the message names it.
std::string format_error_text(char expected, int got) {
  std::string message = "Format error: '";
  message += expected;
  message += "' expected, '";
  if (got == std::istream::traits_type::eof()) {
    message += "end of input";
  } else {
    message += static_cast<char>(got);
  }
  message += "' got instead.";
  return message;
}

std::string query_line_problem(const std::string& text,
                               const std::string& line) {
  if (text.empty()) {
    return "empty query file: expected a query line such as join(A,B)";
  }
  if (line.empty()) {
    return "not a join query: the first line is empty";
  }
  return "not a join query: " + printable(line);
}

std::string located(const std::string& path, std::size_t line,
                    std::size_t column, const std::string& message) {
  return escaped(path) + ':' + std::to_string(line) + ':' +
         std::to_string(column) + ": " + message;
}

std::string cannot_open_query_file(const std::string& path,
                                   const std::string& reason) {
  return "natjoin: cannot open query file '" + escaped(path) + "': " + reason;
}

std::string cannot_write_output_file(const std::string& path,
                                     const std::string& reason) {
  return "natjoin: cannot write output file '" + escaped(path) + "': " + reason;
}

std::string run_failure(const std::string& what) { return "natjoin: " + what; }

std::string reason(int error) {
  return error <= 0 ? "unknown error" : std::strerror(error);
}
