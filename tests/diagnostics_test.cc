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
  // An escape takes the room of the four characters it shows.
  EXPECT_EQ("\\x01" + std::string(76, 'x') + "...", printable("\x01" + eighty));
  EXPECT_EQ(std::string(78, 'x') + "...",
            printable(std::string(78, 'x') + "\xFF"));
}

TEST(Diagnostics, FormatErrorsNameTheByteOrTheEndOfInput) {
  EXPECT_EQ("Format error: '(' expected, '1' got instead.",
            format_error_text('(', '1'));
  EXPECT_EQ("Format error: ')' expected, 'end of input' got instead.",
            format_error_text(')', std::istream::traits_type::eof()));
}

TEST(Diagnostics, FindingsKeepToOneLineOfTwoHundredCharacters) {
  const std::string name(300, 'x');
  const std::string shown = finding_unknown_relation(name, name);
  EXPECT_NE(std::string::npos, shown.find("'" + std::string(40, 'x') + "...'"))
      << shown;
  const std::string wide = fitted(std::string(300, 'y'));
  EXPECT_EQ(200u, wide.size());
  EXPECT_EQ("...", wide.substr(197));
  // An escape is not split by the cut.
  EXPECT_EQ(std::string(195, 'z') + "...",
            fitted(std::string(195, 'z') + "\\xC3" + std::string(30, 'z')));
}
