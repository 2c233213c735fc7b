#include "write/row_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "table.h"

// Rows around the sizes where the writer's buffer fills, and far past
// them, come out whole and in order.
TEST(RowWriter, WritesRowsOfAnySizeWhole) {
  for (std::size_t size :
       {1u, 65535u, 65536u, 65537u, 69631u, 69632u, 69633u, 140000u}) {
    SCOPED_TRACE(size);
    const Rows left = {{std::string(size, 'a')}, {"x", "y"}};
    const Rows right = {{"b"}, {}};
    std::ostringstream out;
    std::string want;
    {
      RowWriter writer(out);
      for (int i = 0; i < 3; ++i) {
        writer.add_row(left[0], right[0]);
        writer.add_row(left[1], right[1]);
        writer.add_row(right[1], left[0]);
        want += std::string(size, 'a') + ",b\nx,y\n" + std::string(size, 'a') +
                "\n";
      }
    }
    EXPECT_EQ(want, out.str());
  }
}

// A row whose first part fills the writer's buffer, of 69632 bytes, to its
// last byte, then the rest of the joined row, short or as long as the
// buffer: each byte comes out where the row has it. The texts are compared
// whole, unprinted.
TEST(RowWriter, WritesTheRestOfARowThatFilledTheBuffer) {
  constexpr std::size_t kBuffer = 69632;
  for (std::size_t rest : {1u, 4096u, 69632u}) {
    SCOPED_TRACE(rest);
    std::string first(kBuffer, 'a');
    first[kBuffer - 1] = 'z';
    std::string second(rest, 'b');
    second[rest - 1] = 'y';
    const Rows left = {{first}};
    const Rows right = {{second}};
    std::ostringstream out;
    {
      RowWriter writer(out);
      for (int i = 0; i < 3; ++i) writer.add_row(left[0], right[0]);
    }
    const std::string row = first + "," + second + "\n";
    EXPECT_TRUE(out.str() == row + row + row);
  }
}
