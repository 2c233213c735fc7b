#include "write/echo_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "write/echo_block.h"

namespace {

struct Case {
  const char* what;
  std::string text;
  // The blocks' lines and rows; rows found in the text are taken from it,
  // as a relation keeps rows already in written form.
  std::vector<std::string> lines;
  std::vector<std::string> rows;
};

// The blocks of `c`: its query line, then a relation for each row text.
std::vector<EchoBlock> blocks_of(const Case& c, std::string_view text) {
  std::vector<EchoBlock> blocks;
  std::size_t from = 0;
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    EchoBlock block;
    block.line = c.lines[i];
    if (i > 0) {
      const std::string& rows = c.rows[i - 1];
      const std::size_t at = text.find(rows, from);
      block.rows = at == std::string_view::npos ? std::string_view(rows)
                                                : text.substr(at, rows.size());
      if (at != std::string_view::npos) from = at + rows.size();
      block.relation = true;
    }
    blocks.push_back(block);
  }
  return blocks;
}

// What the stream holds up to its position, as a file is cut there.
std::string written(std::stringstream& out) {
  return out.str().substr(0, static_cast<std::size_t>(out.tellp()));
}

}  // namespace

// Whatever the text written ahead, the stream ends with the blocks' bytes,
// one block after another. The writer is given time to write the text ahead
// before the blocks come, so that where they differ it has to go back.
TEST(EchoAhead, WritesTheBlocksWhateverTheTextWrittenAhead) {
  // The text goes out in stretches of a few bytes, so that a row of a
  // few hundred spans many.
  constexpr std::size_t kStretch = 16;
  const std::string rows(300, 'x');
  std::string late_rows = rows;
  late_rows[late_rows.size() - 3] = 'y';
  const Case cases[] = {
      {"a text that is its own echo",
       "join(A)\n\nA(x int)\n1\n2\n\n",
       {"join(A)\n\n", "A(x int)\n"},
       {"1\n2\n"}},
      {"a text that goes on past its echo",
       "join(A)\n\nA(x int)\n1\n2\n\n\n\n",
       {"join(A)\n\n", "A(x int)\n"},
       {"1\n2\n"}},
      {"a query line written otherwise",
       "join( A )\n\nA(x int)\n1\n2\n\n",
       {"join(A)\n\n", "A(x int)\n"},
       {"1\n2\n"}},
      {"rows of the second relation written otherwise",
       "join(A,B)\n\nA(x int)\n1\n\nB(y int)\n2 \n\n",
       {"join(A,B)\n\n", "A(x int)\n", "B(y int)\n"},
       {"1\n", "2\n"}},
      {"a text whose last empty line is missing",
       "join(A)\n\nA(x int)\n1\n",
       {"join(A)\n\n", "A(x int)\n"},
       {"1\n"}},
      {"rows of many stretches that differ near their end",
       "join(A)\n\nA(x int)\n" + rows + "\n",
       {"join(A)\n\n", "A(x int)\n"},
       {late_rows}},
  };
  for (const Case& c : cases) {
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ahead ? ", ahead" : ""));
      const std::vector<EchoBlock> blocks = blocks_of(c, c.text);
      std::string want;
      for (const EchoBlock& block : blocks) {
        for (std::string_view piece : block.pieces()) want += piece;
      }
      std::stringstream out;
      {
        EchoAhead echo(out, c.text, ahead, kStretch, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const EchoBlock& block : blocks) echo.read(block);
        echo.finish();
      }
      EXPECT_TRUE(written(out) == want)
          << "wrote " << written(out).size() << " bytes, want " << want.size();
    }
  }
}
