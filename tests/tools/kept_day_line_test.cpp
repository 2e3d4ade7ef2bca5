// The journal's "kept" line, passed through from the run that started the day.
#include "tools/watch/kept_day_line.h"

#include <gtest/gtest.h>

namespace watch {
namespace {

TEST(KeptDayLine, ARunsKeptLineBecomesTheJournals) {
  struct Case {
    const char* run;
    std::optional<std::string> journal;
  };
  // The noun follows the count: 1 gives "caller", while 0 and 15 give "callers". The file name is
  // copied whatever its length. A line that is not a complete kept line, or whose count is not a
  // number, gives nullopt.
  const Case cases[] = {
      {"Kept the callers of 12/12/26: 15 in K261212.DAT.",
       "kept 12/12/26: 15 callers in K261212.DAT"},
      {"Kept the callers of 12/12/26: 1 in K3261212.DAT.",
       "kept 12/12/26: 1 caller in K3261212.DAT"},
      {"Kept the callers of 12/12/26: 0 in K261212.DAT.",
       "kept 12/12/26: 0 callers in K261212.DAT"},
      {"Adding JOHN SMITH to the callers of 12/12/26.", std::nullopt},
      {"Kept the callers of 12/12/26", std::nullopt},
      {"Kept the callers of 12/12/26: many in K261212.DAT.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KeptDayJournalLine(c.run), c.journal) << c.run;
}

}  // namespace
}  // namespace watch
