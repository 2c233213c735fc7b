/*
 * Pins the small text helpers: trimming, character classes, skipping whitespace in a stream and
 * lowering case. The cases include bytes above 127, which must be left as they are and belong to
 * no class.
 */
#include "utils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(Utils, TrimRemovesOnlyOuterWhitespace) {
  const struct {
    const char* in;
    const char* front;
    const char* back;
    const char* both;
  } cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"a", "a", "a", "a"},
      {" a b ", "a b ", " a b", "a b"},
      {"\t\r a\tb\r\n", "a\tb\r\n", "\t\r a\tb", "a\tb"},
      {"\xE1 ", "\xE1 ", "\xE1", "\xE1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.front, trim_front(c.in));
    EXPECT_EQ(c.back, trim_back(c.in));
    EXPECT_EQ(c.both, trim(c.in));
  }
}

TEST(Utils, CharacterClassesAreThoseOfTheCLocale) {
  EXPECT_TRUE(is_letter('a') && is_letter('Z'));
  EXPECT_FALSE(is_letter('_') || is_letter('1') || is_letter(0xE1));
  EXPECT_TRUE(is_digit('0') && is_digit('9'));
  EXPECT_FALSE(is_digit('a') || is_digit(0xB2));
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(is_space(c));
  EXPECT_FALSE(is_space(0xA0) || is_space(0x85) || is_space('\0'));
  // A stream's get() gives -1 at the end of input in common libraries, so the classes must accept
  // it and answer no.
  EXPECT_FALSE(is_letter(-1) || is_digit(-1) || is_space(-1));
}

TEST(Utils, DropspLeavesTheFirstOtherCharacterNext) {
  std::istringstream in("  \t\n\r x y");
  dropsp(in);
  EXPECT_EQ('x', in.get());
  // Only the one space before y is left to skip here.
  dropsp(in);
  EXPECT_EQ('y', in.get());
  EXPECT_TRUE(in.good());
}

TEST(Utils, DropspFailsAtTheEndOfInput) {
  // With nothing but whitespace there is no next character to leave, which the caller learns from
  // the fail state.
  std::istringstream in(" \n ");
  dropsp(in);
  EXPECT_TRUE(in.fail());
}

TEST(Utils, LowerCaseTouchesOnlyAToZ) {
  EXPECT_EQ("anna 01 'x' \xC1", lower_case("AnNA 01 'X' \xC1"));
  EXPECT_EQ("", lower_case(""));
}
