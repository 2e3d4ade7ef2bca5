/*
 * Tests ChooseLastCallers, which takes the newest callers from today's list and reads kept days
 * only as far back as it needs. Also tests CallerFilter and ParseHideFile, which decide who is
 * left out of the list. Kept serves kept days from memory and counts its reads, so a test can
 * prove that older days are not read once enough callers are found. Names turns a result into a
 * list of names for short comparisons.
 */
#include "app/caller_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/hide_file.h"

namespace {

using app::CallerFilter;
using app::CallerRec;
using app::KeptDaySource;

// A fixed day, so the tests do not depend on the clock and kept days can be named kToday - 1,
// kToday - 2 and so on.
constexpr platform::Date kToday = 143022;

// The time is given in minutes and stored in seconds. The level defaults to 20, so only the filter
// tests need to set it.
CallerRec Rec(const std::string& name, platform::Date date, int minute, int node = 1,
              const std::string& level = "20") {
  CallerRec r;
  r.name = name;
  r.date = date;
  r.time = minute * 60;
  r.node = static_cast<std::uint16_t>(node);
  r.calls = 1;
  r.level = level;
  return r;
}

std::vector<std::string> Names(const std::vector<CallerRec>& callers) {
  std::vector<std::string> names;
  for (const CallerRec& rec : callers) names.emplace_back(rec.name.view());
  return names;
}

// Kept days held in memory; `reads` counts the days read.
struct Kept {
  std::map<platform::Date, std::vector<CallerRec>> days;
  std::vector<platform::Date> gone;  // listed, but deleted before they were read
  // Mutable because Source is const, yet its read callback counts through this.
  mutable int reads = 0;
  // The read callback captures this, so the Kept must outlive the source. It returns false for a
  // gone day, which is how a day deleted after it was listed looks.
  KeptDaySource Source() const {
    KeptDaySource source;
    for (auto it = days.rbegin(); it != days.rend(); ++it) source.days.push_back(it->first);
    for (platform::Date d : gone) source.days.push_back(d);
    // Sorting through reverse iterators orders the days newest first and puts the gone days in
    // among the kept ones.
    std::sort(source.days.rbegin(), source.days.rend());
    source.read = [this](platform::Date day, std::vector<CallerRec>& callers) {
      ++reads;
      auto found = days.find(day);
      if (found == days.end()) return false;
      callers = found->second;
      return true;
    };
    return source;
  }
};

TEST(LastCallers, ReachBackAcrossTheDayChangeNewestFirst) {
  Kept kept;
  // Yesterday in listing order (by time), the day before too.
  kept.days[kToday - 1] = {Rec("Y-EARLY", kToday - 1, 60), Rec("Y-LATE", kToday - 1, 23 * 60 + 50)};
  kept.days[kToday - 2] = {Rec("OLD", kToday - 2, 600)};
  // Just after midnight: one caller today.
  const std::vector<CallerRec> today = {Rec("T-MIDNIGHT", kToday, 5)};
  // Three asked for, newest first: today has one, so yesterday's two fill the list, and the day
  // before is never read.
  auto last = app::ChooseLastCallers(today, kept.Source(), 3, true, {});
  EXPECT_EQ(Names(last.callers), (std::vector<std::string>{"T-MIDNIGHT", "Y-LATE", "Y-EARLY"}));
  EXPECT_EQ(kept.reads, 1) << "the day before yesterday is not needed";
  // Oldest first with room for 10: every day is taken, and each day keeps its time order.
  last = app::ChooseLastCallers(today, kept.Source(), 10, false, {});
  EXPECT_EQ(Names(last.callers),
            (std::vector<std::string>{"OLD", "Y-EARLY", "Y-LATE", "T-MIDNIGHT"}));
}

TEST(LastCallers, TodayAloneWhenItHasEnoughAndNoKeptDayIsRead) {
  Kept kept;
  kept.days[kToday - 1] = {Rec("Y", kToday - 1, 60)};
  std::vector<CallerRec> today;
  // 500 callers today is far more than the 3 asked for, so no kept day is read.
  for (int i = 0; i < 500; ++i) today.push_back(Rec("C" + std::to_string(i), kToday, i));
  auto last = app::ChooseLastCallers(today, kept.Source(), 3, true, {});
  EXPECT_EQ(Names(last.callers), (std::vector<std::string>{"C499", "C498", "C497"}));
  EXPECT_EQ(kept.reads, 0);
}

TEST(LastCallers, ADeletedKeptDayIsPassedOver) {
  Kept kept;
  kept.days[kToday - 3] = {Rec("THREE", kToday - 3, 60)};
  kept.gone = {kToday - 1};  // listed, then removed before the read
  auto last = app::ChooseLastCallers({Rec("T", kToday, 1)}, kept.Source(), 5, true, {});
  EXPECT_EQ(Names(last.callers), (std::vector<std::string>{"T", "THREE"}));
  // A failed read is no error: the day is reported in skipped, and the search goes on to the next
  // day.
  EXPECT_EQ(last.skipped, (std::vector<platform::Date>{kToday - 1}));
}

// Names match ignoring case and the spaces around them ("The Sysop" hides "the sysop"), and levels
// match ignoring case (wc1000 hides WC1000). Hidden callers take no place in the 2 asked for, so
// yesterday's Y fills the second place.
TEST(LastCallers, HiddenCallersTakeNoPlaceInTheCount) {
  Kept kept;
  kept.days[kToday - 1] = {Rec("Y", kToday - 1, 60)};
  CallerFilter filter;
  std::string problem;
  ASSERT_TRUE(app::ParseHideFile("; the sysop's own logins\nname  The Sysop \nlevel wc1000\n",
                                 filter.hidden, problem))
      << problem;
  const std::vector<CallerRec> today = {Rec("A", kToday, 1), Rec("the sysop", kToday, 2),
                                        Rec("CO-SYSOP", kToday, 3, 1, "WC1000")};
  auto last = app::ChooseLastCallers(today, kept.Source(), 2, true, filter);
  EXPECT_EQ(Names(last.callers), (std::vector<std::string>{"A", "Y"}));
}

// A level must match whole: 99 hides 99 but not 990. A name must match whole too: "TEST ACCOUNTS"
// stays listed. The excluded level also ignores case. CRLF line ends and a blank line are
// accepted.
TEST(CallerFilter, LevelsNamesExclusionAndNode) {
  CallerFilter filter;
  std::string problem;
  ASSERT_TRUE(app::ParseHideFile("level TEST\r\nlevel 99\r\nname Test Account\r\n\r\n",
                                 filter.hidden, problem));
  filter.excludedLevel = "SYSOP";
  struct Case {
    CallerRec rec;
    bool listed;
  };
  for (const Case& c :
       {Case{Rec("A", kToday, 1, 1, "20"), true}, Case{Rec("B", kToday, 1, 1, "test"), false},
        Case{Rec("C", kToday, 1, 1, "99"), false}, Case{Rec("C", kToday, 1, 1, "990"), true},
        Case{Rec("TEST ACCOUNT", kToday, 1, 1, "20"), false},
        Case{Rec("TEST ACCOUNTS", kToday, 1, 1, "20"), true},
        Case{Rec("D", kToday, 1, 1, "Sysop"), false}}) {
    EXPECT_EQ(filter.Lists(c.rec), c.listed) << c.rec.name.view() << " " << c.rec.level.view();
  }
  // With nodeOnly set, only callers whose node equals filter.node are listed.
  filter.nodeOnly = true;
  filter.node = 2;
  EXPECT_FALSE(filter.Lists(Rec("A", kToday, 1, 1)));
  EXPECT_TRUE(filter.Lists(Rec("A", kToday, 1, 2)));
}

// The problem names the line of the first mistake. The third text is built with its length so that
// its zero byte is kept, and it is refused as a control byte.
TEST(HideFile, MistakesAreRefusedWithTheirLine) {
  app::HideList list;
  std::string problem;
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"level 20\nlevle 30\n", "line 2: not \"level <level>\" or \"name <caller's name>\""},
           {"name\n", "line 1: not \"level <level>\" or \"name <caller's name>\""},
           {std::string("name A\0B", 8), "line 1: a control byte; is it a text file?"}}) {
    EXPECT_FALSE(app::ParseHideFile(text, list, problem));
    EXPECT_EQ(problem, message);
  }
}

}  // namespace
