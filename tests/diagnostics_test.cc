/*
 * Checks the exact wording of messages and how bytes from file names or input are shown in them.
 */
#include "diagnostics.h"

#include <gtest/gtest.h>

#include <istream>
#include <string>

TEST(Diagnostics, ShowsBytesOutsidePrintableAsciiEscaped) {
  // The length 8 is given because the text holds a zero byte, where a plain literal would end.
  EXPECT_EQ("a\\x0Ab\\x00\\xE1\\x7F~ ",
            escaped(std::string("a\nb\0\xE1\x7F~ ", 8)));
  EXPECT_EQ("natjoin: cannot write output file 'x\\x0Ay': No such file",
            cannot_write_output_file("x\ny", "No such file"));
  EXPECT_EQ("q\\x0D.txt:3:7: message", located("q\r.txt", 3, 7, "message"));
}

TEST(Diagnostics, CutsALongLineAfterEightyBytes) {
  const std::string eighty(80, 'x');
  EXPECT_EQ(eighty, printable(eighty));
  EXPECT_EQ(eighty + "...", printable(eighty + "y"));
  // The limit counts bytes before escaping: \x01 is one of the eighty, though shown as four
  // characters.
  EXPECT_EQ("\\x01" + std::string(79, 'x') + "...", printable("\x01" + eighty));
}

TEST(Diagnostics, FormatErrorsNameTheByteOrTheEndOfInput) {
  EXPECT_EQ("Format error: '(' expected, '1' got instead.",
            format_error_text('(', '1'));
  EXPECT_EQ("Format error: ')' expected, 'end of input' got instead.",
            format_error_text(')', std::istream::traits_type::eof()));
}
