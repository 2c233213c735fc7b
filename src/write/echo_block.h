#ifndef NATJOIN_WRITE_ECHO_BLOCK_H_
#define NATJOIN_WRITE_ECHO_BLOCK_H_

// One block of a query document's echo, as the echo's writers hand it on.

#include <array>
#include <string>
#include <string_view>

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

#endif  // NATJOIN_WRITE_ECHO_BLOCK_H_
