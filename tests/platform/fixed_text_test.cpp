/*
 * Checks that FixedText<5> keeps only five characters: "ABCDEFG" becomes "ABCDE", and "XY" plus
 * "1234567" becomes "XY123".
 */
#include "platform/fixed_text.h"

#include <gtest/gtest.h>

namespace {

TEST(FixedText, LongerTextIsCut) {
  platform::FixedText<5> t("ABCDEFG");
  EXPECT_EQ(t.view(), "ABCDE");
  t = "XY";
  t.Append("1234567");
  EXPECT_EQ(t.view(), "XY123");
}

}  // namespace
