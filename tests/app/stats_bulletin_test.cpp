/*
 * Tests ranking, summing and laying out callers for the statistics bulletins. TopCallers merges
 * the records of the same name, in any letter case, across nodes and days, and leaves out hidden
 * levels. Its totals must match ComputeStats over the same days. Each day's StatsOfDay, summed by
 * SumDays, drives the summary rows that BulletinComposer renders. The composer is given its days
 * and summary settings before rows are added, and Finish completes the bytes read back.
 */
#include "app/stats_bulletin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/display_file.h"
#include "app/stats.h"

namespace {

using app::CallerRec;
using app::TopBy;

constexpr platform::Date kToday = 143022;

// The time is always 3600, so in the summary every record's calls fall in the 01:00 hour.
CallerRec Rec(const std::string& name, int node, platform::Date date, int calls, int minutes,
              int uploads = 0, const std::string& level = "20") {
  CallerRec r;
  r.name = name;
  r.city = name + " TOWN";
  r.node = static_cast<std::uint16_t>(node);
  r.date = date;
  r.time = 3600;
  r.calls = static_cast<std::int16_t>(calls);
  r.minutes = static_cast<std::int16_t>(minutes);
  r.uploads = static_cast<std::int16_t>(uploads);
  r.level = level;
  return r;
}

// Three days that exercise the merge and the filters: "ann", "ANN" and "Ann" on two nodes, CAT
// with -7 minutes, and a level-255 SYSOP.
std::vector<std::vector<CallerRec>> ThreeDays() {
  return {
      {Rec("ann", 1, kToday, 2, 30), Rec("ANN", 2, kToday, 1, 5), Rec("BOB", 1, kToday, 1, 90, 4)},
      {Rec("Ann", 1, kToday - 1, 1, 10), Rec("CAT", 3, kToday - 1, 2, -7),
       Rec("SYSOP", 1, kToday - 1, 9, 99, 0, "255")},
      {Rec("BOB", 2, kToday - 2, 1, 20), Rec("CAT", 1, kToday - 2, 1, 1)}};
}

std::vector<std::pair<std::string, int>> Ranked(const std::vector<CallerRec>& top, TopBy by) {
  std::vector<std::pair<std::string, int>> out;
  for (const CallerRec& r : top) {
    out.emplace_back(std::string(r.name.view()), by == TopBy::kMinutes   ? r.minutes
                                                 : by == TopBy::kUploads ? r.uploads
                                                                         : r.calls);
  }
  return out;
}

// Calls: ann 2+1+1=4, CAT 2+1=3, BOB 1+1=2, with SYSOP hidden. The first spelling met is kept. For
// uploads, ann and CAT tie at 0 and their names order without regard to case.
TEST(TopCallers, SummedOverNodesAndDaysRankedWithTiesByName) {
  app::CallerFilter filter;
  filter.hidden.levels = {"255"};
  using Ranking = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(Ranked(app::TopCallers(ThreeDays(), TopBy::kCalls, 10, filter), TopBy::kCalls),
            (Ranking{{"ann", 4}, {"CAT", 3}, {"BOB", 2}}));
  // A negative tally counts as 0.
  EXPECT_EQ(Ranked(app::TopCallers(ThreeDays(), TopBy::kMinutes, 2, filter), TopBy::kMinutes),
            (Ranking{{"BOB", 110}, {"ann", 45}}));
  EXPECT_EQ(Ranked(app::TopCallers(ThreeDays(), TopBy::kUploads, 10, filter), TopBy::kUploads),
            (Ranking{{"BOB", 4}, {"ann", 0}, {"CAT", 0}}));
}

// The bulletin's sums and kestrel-web's statistics come from the same records and agree.
TEST(TopCallers, AgreeWithTheWebPagesStatistics) {
  app::CallerFilter filter;
  app::StatsFilter webFilter;
  long calls = 0, minutes = 0;
  for (const auto& day : ThreeDays()) {
    const app::DayStats stats = app::ComputeStats(day, {}, day.front().date, webFilter, false);
    calls += stats.calls;
    minutes += stats.minutes;
  }
  long topCalls = 0, topMinutes = 0;
  // With nothing hidden, the four merged callers give 18 calls and 255 minutes, CAT's -7 counting
  // as 0. The web totals of the three days must equal these sums.
  for (const CallerRec& r : app::TopCallers(ThreeDays(), TopBy::kCalls, 100, filter)) {
    topCalls += r.calls;
    topMinutes += r.minutes;
  }
  EXPECT_EQ(topCalls, calls);
  EXPECT_EQ(topMinutes, minutes);
}

TEST(TopCallers, TheBuiltInLayoutNamesThePeriod) {
  app::BulletinSettings s;
  s.boardName = "THE SAMPLE BOARD";
  s.today = kToday;
  s.layout = app::TopCallersLayout();
  app::BulletinComposer composer(s);
  composer.SetDays(7, "minutes");
  composer.Begin();
  for (const CallerRec& r : app::TopCallers(ThreeDays(), TopBy::kMinutes, 10, {})) {
    composer.AddCaller(r);
  }
  composer.Finish();
  const std::string& bytes = composer.Bytes();
  EXPECT_NE(bytes.find("The top callers by minutes, 7 day(s) to 08/01/91"), std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("  1 @0B@BOB "), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("4 caller(s) listed: 18 call(s), 255 minute(s)."), std::string::npos)
      << bytes;
  // Every line fits the screen (the BBS's codes take no column).
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = bytes.substr(start, end - start);
    if (line.starts_with("@CLS@")) line.erase(0, 5);
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A four-byte code such as @0B@ takes no column: i += 3 plus the loop's ++i passes all four
      // bytes.
      if (line[i] == '@' && i + 3 < line.size() && line[i + 3] == '@') {
        i += 3;
        continue;
      }
      ++columns;
    }
    EXPECT_LE(columns, 80u) << line;
  }
}

}  // namespace

namespace {

// The summary's totals and rows are kestrel-web's statistics of the same days, summed.
TEST(Summary, RowsAndTotalsAreTheWebPagesStatisticsSummed) {
  std::vector<app::DayStats> days;
  const app::StatsFilter filter;
  // Day one counted call by call from a log (a drop at 09:xx), day two from its records.
  const std::vector<app::LoggedCall> calls = {{"ANN", kToday, 9 * 3600 + 60, 1, "20", true},
                                              {"ANN", kToday, 10 * 3600, 1, "20", false}};
  // Day one has both records and a log, so its hours come from the logged calls. Day two has only
  // records.
  days.push_back(app::StatsOfDay({Rec("ANN", 1, kToday, 2, 30)}, calls, kToday, filter, true));
  days.push_back(
      app::StatsOfDay({Rec("BOB", 2, kToday - 1, 3, 20), Rec("CAT", 1, kToday - 1, 1, 5)}, calls,
                      kToday - 1, filter, true));
  EXPECT_TRUE(days[0].perCallFromLogs);
  EXPECT_FALSE(days[1].perCallFromLogs) << "the logs do not reach the day before";
  const app::DayStats sum = app::SumDays(days);
  EXPECT_EQ(sum.calls, 6);
  EXPECT_EQ(sum.minutes, 55);
  EXPECT_EQ(sum.droppedCarriers, 1);
  EXPECT_EQ(sum.callsPerHour[9], 1);
  EXPECT_EQ(sum.callsPerHour[10], 1);
  EXPECT_EQ(sum.callsPerHour[1], 4);  // the records' calls at their latest call, 01:00
  EXPECT_EQ(sum.callsPerNode.at(1), 3);
  EXPECT_FALSE(sum.perCallFromLogs);

  app::BulletinSettings s;
  s.boardName = "THE SAMPLE BOARD";
  s.today = kToday;
  s.layout = app::SummaryLayout();
  app::BulletinComposer composer(s);
  composer.Begin();
  composer.SetDays(31, "");
  composer.SetSummary(true, sum.perCallFromLogs);
  app::WriteSummaryRows(sum, composer);
  composer.Finish();
  const std::string& bytes = composer.Bytes();
  EXPECT_NE(bytes.find("The 31 day(s) to 08/01/91"), std::string::npos);
  // Each value is padded to six columns: "6" is followed by five blanks and "55" by four.
  EXPECT_NE(bytes.find("Calls @0A@6     @0F@ Minutes @0A@55    "), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Only the days kept are summed"), std::string::npos);
  EXPECT_NE(bytes.find("Calls by hour (calls counted at each caller's latest call):"),
            std::string::npos);
  // The busiest hour fills the bar's 60 columns; one call of four, 15.
  EXPECT_NE(bytes.find("@0B@ 01:00 @0E@" + std::string(60, '\xDB') + " @0F@4\r\n"),
            std::string::npos);
  EXPECT_NE(
      bytes.find("@0B@ 09:00 @0E@" + std::string(15, '\xDB') + std::string(45, ' ') + " @0F@1\r\n"),
      std::string::npos);
  // Both nodes tie at 3, their largest count, so each fills all 60 columns. The node bars scale to
  // their own maximum, not to the hours' 4.
  EXPECT_NE(bytes.find("Calls by node:\r\n@0B@ node  1 @0A@" + std::string(60, '\xDB')),
            std::string::npos);
  EXPECT_NE(bytes.find("@0B@ node  2 @0A@" + std::string(60, '\xDB') + " @0F@3"),
            std::string::npos);
}

}  // namespace
