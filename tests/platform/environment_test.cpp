/*
 * Checks that GetEnvironment upper-cases the name before lookup: any spelling finds the upper-case
 * variable, a lower-case-only variable stays unseen, a set empty value returns empty, and unusable
 * names give nothing.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

using platform::GetEnvironment;

TEST(Environment, LooksUpTheUpperCaseName) {
  setenv("KESTREL_TEST_NODE", "3", 1);
  setenv("kestrel_test_lower", "x", 1);
  setenv("KESTREL_TEST_EMPTY", "", 1);
  unsetenv("KESTREL_TEST_UNSET");
  EXPECT_EQ(GetEnvironment("KESTREL_TEST_NODE"), "3");
  EXPECT_EQ(GetEnvironment("kestrel_Test_node"), "3");
  EXPECT_EQ(GetEnvironment("kestrel_test_lower"), std::nullopt);  // only the upper-case name
  EXPECT_EQ(GetEnvironment("KESTREL_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnvironment("KESTREL_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(GetEnvironment(""), std::nullopt);
  EXPECT_EQ(GetEnvironment("A=B"), std::nullopt);
}

}  // namespace
