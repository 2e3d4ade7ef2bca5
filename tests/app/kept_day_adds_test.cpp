// Late calls and a kept day: which calls a day holds already, how they merge, and how a keep
// merges with a kept file of the same day.
#include "app/kept_day_adds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::CallerRec;

const platform::Date kDay = platform::DateFromDMY(14, 12, 2026);

CallerRec Rec(const std::string& name, int node, int hour, int calls = 1) {
  CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(node));
  rec.name = name;
  rec.date = kDay;
  rec.time = hour * 3600;
  rec.calls = static_cast<std::int16_t>(calls);
  rec.minutes = static_cast<std::int16_t>(5 * calls);
  return rec;
}

std::vector<std::string> Names(const std::vector<CallerRec>& callers) {
  std::vector<std::string> names;
  for (const CallerRec& rec : callers) {
    names.push_back(rec.name.str() + "@" + std::to_string(rec.node) + ":" +
                    std::to_string(rec.calls));
  }
  return names;
}

// A call is in the day when the day holds a record of its node at or after its time.
TEST(KeptDayAdds, ACallIsInTheDayWhenItsNodeHasARecordAtOrAfterIt) {
  const std::vector<CallerRec> day = {Rec("ANN", 1, 9), Rec("BOB", 2, 20)};
  struct Case {
    CallerRec call;
    bool missing;
  };
  for (const Case& c : {Case{Rec("CARL", 1, 8), false}, Case{Rec("ANN", 1, 9), false},
                        Case{Rec("CARL", 1, 10), true}, Case{Rec("ANN", 3, 1), true},
                        Case{Rec("DORA", 2, 23), true}}) {
    EXPECT_EQ(app::CallsNotInDay(day, {c.call}).size(), c.missing ? 1u : 0u)
        << c.call.name.str() << "@" << c.call.node;
  }
}

TEST(KeptDayAdds, LateCallsMergeAsARepeatCallerAndStayInListingOrder) {
  std::vector<CallerRec> day = {Rec("ANN", 1, 9), Rec("BOB", 2, 20)};
  app::MergeCallsIntoDay(day, {Rec("ANN", 1, 22), Rec("CARL", 3, 12), Rec("ANN", 2, 8)});
  EXPECT_EQ(Names(day), (std::vector<std::string>{"ANN@2:1", "CARL@3:1", "BOB@2:1", "ANN@1:2"}));
  EXPECT_EQ(day.back().time, 22 * 3600);  // the newest call's time is shown
  EXPECT_EQ(day.back().minutes, 10);
}

// Keeping a day whose kept file exists: per caller and node the record with more calls wins,
// the file's on a tie, and a record of either alone stays.
TEST(KeptDayAdds, AKeepMergesWithTheKeptFileOfTheSameDay) {
  app::KeptDay keeping{kDay, {Rec("ANN", 1, 9, 3), Rec("BOB", 2, 10, 1), Rec("CARL", 3, 11)}};
  const app::KeptDay stored{kDay, {Rec("ANN", 1, 9, 2), Rec("BOB", 2, 23, 2), Rec("DORA", 4, 7)}};
  CallerRec tie = Rec("CARL", 3, 11);
  tie.minutes = 99;
  app::KeptDay withTie = stored;
  withTie.callers.push_back(tie);
  app::MergeKeptDays(keeping, withTie);
  EXPECT_EQ(Names(keeping.callers),
            (std::vector<std::string>{"DORA@4:1", "ANN@1:3", "CARL@3:1", "BOB@2:2"}));
  EXPECT_EQ(keeping.callers[2].minutes, 99);  // the file's record on a tie
}

}  // namespace
