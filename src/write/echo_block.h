#ifndef NATJOIN_WRITE_ECHO_BLOCK_H_
#define NATJOIN_WRITE_ECHO_BLOCK_H_

// One block of a query document's echo, as the echo's writers hand it on.

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "memory/pages.h"

// One block of what the echo of a query document holds: the query line and
// the empty line after it, or a relation and the empty line after it. It
// keeps a copy of the line, and the relation's rows where the relation
// keeps their text, which stays put when the relation itself moves: a block
// taken once a relation is read may be written while later ones are read,
// as long as the rows live.
struct EchoBlock {
  std::string line;       // the query line, or the relation's head line
  std::string_view rows;  // the text of the relation's rows
  bool relation = false;

  // Its bytes, in order: the line, then for a relation its rows and the
  // line end of the empty line after them.
  std::array<std::string_view, 3> pieces() const {
    if (!relation) return {line, {}, {}};
    return {line, rows, "\n"};
  }
};

// Writes `bytes` to `out` `stretch` bytes at a time, giving up the query
// file's text behind it `let_go` bytes or more at a time (memory/pages.h).
inline void write_letting_go(std::ostream& out, std::string_view bytes,
                             std::size_t stretch, std::size_t let_go) {
  const char* given_up = bytes.data();  // the text before it is given up
  while (!bytes.empty()) {
    const std::string_view part =
        bytes.substr(0, std::max<std::size_t>(stretch, 1));
    out.write(part.data(), static_cast<std::streamsize>(part.size()));
    bytes.remove_prefix(part.size());
    if (static_cast<std::size_t>(bytes.data() - given_up) >= let_go) {
      let_go_of_text(given_up, bytes.data());
      given_up = bytes.data();
    }
  }
  let_go_of_text(given_up, bytes.data());
}

#endif  // NATJOIN_WRITE_ECHO_BLOCK_H_
