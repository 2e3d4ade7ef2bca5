// What was said today, remembered in a file: a new key is said, a repeated one not (also by a
// new reader of the same file), a new day starts afresh, and a file that is not ours or cannot
// be written never stops the answers.
#include "platform/once_a_day.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/temp_tree.h"

namespace platform {
namespace {

// Not a namespace-scope constant: the date unit's own constants are set at start-up too.
Date Day() {
  return DateFromDMY(14, 12, 2026);
}

TEST(OnceADay, AnswersWhetherAKeyIsNewForTheDayAcrossReaders) {
  const Date kDay = Day();
  struct Step {
    bool fresh;  // a new reader of the file (a restarted program)
    std::string key;
    Date day;
    bool first;
  };
  const std::vector<Step> steps = {
      {false, "node 1 date stuck", kDay, true},
      {false, "node 1 date stuck", kDay, false},
      {false, "node 2 date stuck", kDay, true},
      {true, "node 1 date stuck", kDay, false},
      {true, "node 2 date stuck", kDay, false},
      {false, "node 1 clock apart", kDay, true},
      // The next day starts afresh, and the file keeps that day's keys only.
      {false, "node 1 date stuck", kDay + 1, true},
      {true, "node 2 date stuck", kDay + 1, true},
      {true, "node 1 clock apart", kDay + 1, true},
      {true, "node 1 date stuck", kDay + 1, false},
      // Asked about a day gone by (the clock set back): it is that day's memory now.
      {true, "node 1 date stuck", kDay, true},
  };
  platform_test::TempTree tree;
  const std::string path = tree.Path("said-today");
  auto memory = std::make_unique<OnceADay>(path);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key + " on day " + std::to_string(step.day) + (step.fresh ? " (fresh)" : ""));
    if (step.fresh) memory = std::make_unique<OnceADay>(path);
    EXPECT_EQ(memory->FirstToday(step.key, step.day), step.first);
  }
  EXPECT_EQ(tree.ReadFile("said-today"), "kestrel once-a-day 2026-12-14\nnode 1 date stuck\n");
  EXPECT_EQ(memory->TakeProblem(), "");
}

TEST(OnceADay, AFileThatIsNotOursCountsAsEmpty) {
  const Date kDay = Day();
  struct Case {
    const char* what;
    std::string contents;
  };
  const std::string heading = "kestrel once-a-day 2026-12-14\n";
  const Case cases[] = {
      {"another day's", "kestrel once-a-day 2026-12-13\nnode 1\n"},
      {"no heading", "node 1\n"},
      {"a damaged day", "kestrel once-a-day 2026-1x-14\nnode 1\n"},
      {"a line cut short", heading + "node 1"},
      {"binary", std::string("\0\xff\n\x01node 1\n", 10)},
      {"too large", heading + std::string(OnceADay::kMaxFileBytes, 'x') + "\nnode 1\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_test::TempTree tree;
    tree.WriteFile("said-today", c.contents);
    OnceADay memory(tree.Path("said-today"));
    EXPECT_TRUE(memory.FirstToday("node 1", kDay));
    EXPECT_FALSE(memory.FirstToday("node 1", kDay));
    EXPECT_EQ(tree.ReadFile("said-today"), heading + "node 1\n") << "written afresh";
  }
  // A directory at the name is neither read nor written through; the answers hold meanwhile.
  platform_test::TempTree tree;
  tree.MakeDir("said-today");
  OnceADay memory(tree.Path("said-today"));
  EXPECT_TRUE(memory.FirstToday("node 1", kDay));
  EXPECT_FALSE(memory.FirstToday("node 1", kDay));
}

TEST(OnceADay, WithoutAWritableFileItRemembersInThisProcessAndSaysWhyOnce) {
  const Date kDay = Day();
  platform_test::TempTree tree;
  // A file where its directory should be: no file can be made there, not even by root.
  tree.WriteFile("not-a-directory", "");
  const std::string path = tree.Path("not-a-directory/said-today");
  OnceADay memory(path);
  EXPECT_TRUE(memory.FirstToday("node 1", kDay));
  EXPECT_FALSE(memory.FirstToday("node 1", kDay));
  const std::string problem = memory.TakeProblem();
  EXPECT_NE(problem.find(path), std::string::npos) << problem;
  EXPECT_TRUE(memory.FirstToday("node 2", kDay));
  EXPECT_EQ(memory.TakeProblem(), "") << "said once";

  OnceADay inMemory;
  EXPECT_TRUE(inMemory.FirstToday("node 1", kDay));
  EXPECT_FALSE(inMemory.FirstToday("node 1", kDay));
  EXPECT_TRUE(inMemory.FirstToday("node 1", kDay + 1));
  EXPECT_EQ(inMemory.TakeProblem(), "");
  // A key that cannot be a line of the file is still remembered here.
  OnceADay withFile(tree.Path("said-today"));
  EXPECT_TRUE(withFile.FirstToday("two\nlines", kDay));
  EXPECT_FALSE(withFile.FirstToday("two\nlines", kDay));
}

}  // namespace
}  // namespace platform
