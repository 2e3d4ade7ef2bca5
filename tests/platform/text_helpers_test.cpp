/*
 * Tests the text helpers: padding, centring, repeated characters, integer parsing and printing,
 * trimming, upper-casing, and the mapping of code page 437 bytes to UTF-8. The integer cases check
 * both the return value and that the output is untouched on failure. The glyph test runs over all
 * 256 byte values.
 */
#include <gtest/gtest.h>

#include "platform/text_helpers.h"

namespace {

TEST(TextHelpers, PaddingAndCentring) {
  EXPECT_EQ(platform::PadLeft("3", 2), " 3");
  EXPECT_EQ(platform::PadLeft("10", 2), "10");
  EXPECT_EQ(platform::PadLeft("123", 2), "123");  // longer text unchanged
  // Centring puts the odd spare space on the right: "ab" in 7 leaves 5 spaces, 2 before and 3
  // after.
  EXPECT_EQ(platform::CentreText("ab", 7), "  ab   ");
  EXPECT_EQ(platform::CentreText("abc", 7), "  abc  ");
  EXPECT_EQ(platform::CentreText(std::string(58, 'x'), 58), std::string(58, 'x'));
  EXPECT_EQ(platform::CentreText("toolong", 3), "toolong");
  // Empty text still fills the whole width with spaces.
  EXPECT_EQ(platform::CentreText("", 4), "    ");
  EXPECT_EQ(platform::CharString(79, '-'), std::string(79, '-'));
  EXPECT_EQ(platform::CharString(0, '-'), "");
  EXPECT_EQ(platform::IntToText(-42), "-42");
  EXPECT_EQ(platform::IntToText(0), "0");
}

TEST(TextHelpers, TextToInt) {
  struct Case {
    const char* text;
    bool ok;
    long value;
  };
  // Leading and trailing blanks and one sign are accepted. Inner spaces, trailing letters, hex, a
  // lone sign and a value too large for long all fail.
  const Case cases[] = {
      {"3", true, 3},
      {"10  ", true, 10},
      {"  7", true, 7},
      {"-12", true, -12},
      {"+5", true, 5},
      {"", false, 0},
      {"   ", false, 0},
      {"A", false, 0},
      {"1A", false, 0},
      {"1 2", false, 0},
      {"0x10", false, 0},
      {"-", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel shows that a failed parse leaves the value as it was.
    long value = -777;
    EXPECT_EQ(platform::TextToInt(c.text, value), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(value, c.ok ? c.value : -777) << "\"" << c.text << "\"";
  }
}

TEST(TextHelpers, TrimAndUpperCase) {
  EXPECT_EQ(platform::Trim("\t  JOHN DOE \r\n"), "JOHN DOE");
  EXPECT_EQ(platform::Trim(std::string("\0 x\x1f", 4)), "x");
  EXPECT_EQ(platform::Trim(" \xff "), "\xff");  // only codes 32 and below are cut
  EXPECT_EQ(platform::Trim("   "), "");
  EXPECT_EQ(platform::UpperCase("john doe-123{z}"), "JOHN DOE-123{Z}");
  // ü é ä å ç æ ö ñ have capitals of their own; à ê ÿ á take the plain letter.
  EXPECT_EQ(platform::UpperCase("\x81\x82\x84\x86\x87\x91\x94\xA4"),
            "\x9A\x90\x8E\x8F\x80\x92\x99\xA5");
  EXPECT_EQ(platform::UpperCase("\x85\x88\x98\xA0"), "AEYA");
  EXPECT_EQ(platform::UpperCase("\x9A\xB3\xE1"), "\x9A\xB3\xE1");  // no change
}

TEST(TextHelpers, Cp437GlyphsAreNeverControlCodes) {
  EXPECT_EQ(platform::Cp437ToUtf8("Hi!"), "Hi!");
  EXPECT_EQ(platform::Cp437ToUtf8("\x07"), "\u2022");
  EXPECT_EQ(platform::Cp437ToUtf8("\x1b"), "\u2190");
  EXPECT_EQ(platform::Cp437ToUtf8("\x7f"), "\u2302");
  EXPECT_EQ(platform::Cp437ToUtf8("\xD5\xCD\xB8\xB3\xC3\xC4\xB4"),
            "\u2552\u2550\u2555\u2502\u251C\u2500\u2524");
  EXPECT_EQ(platform::Cp437ToUtf8("\x81\xE1\xFF"), "\u00FC\u00DF\u00A0");
  // The NUL byte is drawn as a space, not dropped.
  EXPECT_EQ(platform::Cp437ToUtf8(std::string(1, '\0')), " ");
  // Every code gives one glyph, none of them a C0 or C1 control character or DEL.
  for (int code = 0; code < 256; ++code) {
    const std::string g = platform::Cp437ToUtf8(std::string(1, static_cast<char>(code)));
    ASSERT_FALSE(g.empty()) << code;
    const auto first = static_cast<unsigned char>(g[0]);
    // A first byte of at least 0x20 that is not 0x7F rules out the C0 controls and DEL.
    EXPECT_TRUE(first >= 0x20 && first != 0x7F) << code;
    if (g.size() == 2) {
      // In UTF-8, 0xC2 followed by a byte below 0xA0 encodes U+0080 to U+009F, the C1 controls.
      EXPECT_FALSE(first == 0xC2 && static_cast<unsigned char>(g[1]) < 0xA0) << code;
    }
  }
}

}  // namespace
