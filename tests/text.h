#ifndef NATJOIN_TESTS_TEXT_H_
#define NATJOIN_TESTS_TEXT_H_

#include <sstream>
#include <string>

#include "algebra.h"
#include "table.h"

// Returns what the writer of `value` gives, so that expectations read like
// the file itself.
template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Reads a `T` from `input` with its reader.
template <typename T>
T parse(const std::string& input) {
  std::istringstream in(input);
  T value;
  in >> value;
  return value;
}

// Returns the message of the std::logic_error that reading `input` as a `T`
// throws, or "no error".
template <typename T>
std::string read_error(const std::string& input) {
  try {
    parse<T>(input);
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "no error";
}

#endif  // NATJOIN_TESTS_TEXT_H_
