/*
 * Builds the statistics bulletins. For the top-callers list, it ranks callers whose records are
 * summed across nodes and days; for the summary, it feeds a summed DayStats into a composer as
 * totals followed by rows of hours and nodes. Each bulletin has a built-in layout text, parsed
 * into a shared Layout the first time it is asked for. TopCallers returns ordinary CallerRec
 * values that hold the sums, so a layout lists them like any callers.
 */
#include "app/stats_bulletin.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/text_helpers.h"

namespace app {
namespace {

long Tally(const CallerRec& rec, TopBy by) {
  // Selects the tally that a TopBy ranks by; the final return of 0 covers a value outside the
  // enum.
  switch (by) {
    case TopBy::kCalls:
      return rec.calls;
    case TopBy::kMinutes:
      return rec.minutes;
    case TopBy::kDownloads:
      return rec.downloads;
    case TopBy::kUploads:
      return rec.uploads;
    case TopBy::kMessages:
      return rec.messages;
  }
  return 0;
}

bool Later(const CallerRec& a, const CallerRec& b) {
  // Compares date first, then time. Equal date and time is not later, so the details of the record
  // met first are kept.
  return a.date != b.date ? a.date > b.date : a.time > b.time;
}

// ParseLayout reads this text on first use; an edit that no longer parses makes BuiltIn abort the
// program.
constexpr std::string_view kTopLayout = R"(Kestrel's own layout of the top callers.
[header]
@CLS@@0C@┌─────────────────────────────────────────────────────────────────────────────┐
@0C@│@0B@{TITLE:^77+}@0C@│
@0C@│@0E@{CENTRE 77}The top callers by {TOPBY}, {DAYS} day(s) to {DATE}{END}@0C@│
@0C@│@0F@  #  Caller              Calling From    Last Day Calls  Time  Dls  Uls Msgs @0C@│
@0C@└─────────────────────────────────────────────────────────────────────────────┘
[caller]
 @0E@{ROW:3} @0B@{NAME:19} @0C@{CITY:15} @0D@{CALLDATE}@0E@{CALLS:6}@0B@{MINUTES:6}@0F@{DOWNLOADS:5}{UPLOADS:5}{MESSAGES:5}
[footer]
{IF NOCALLS}

@0C@{CENTRE 79}No callers in those days.{END}
{END}

@0F@{CENTRE 79}{LISTED} caller(s) listed: {TCALLS} call(s), {TMINUTES} minute(s).{END}
@0A@{CREDIT:^79+}@0F@

@PAUSE@
)";

constexpr std::string_view kSummaryLayout =
    R"(Kestrel's own layout of the week's (or the month's) summary.
[header]
@CLS@@0C@┌─────────────────────────────────────────────────────────────────────────────┐
@0C@│@0B@{TITLE:^77+}@0C@│
@0C@│@0E@{CENTRE 77}The {DAYS} day(s) to {DATE}{END}@0C@│
@0C@└─────────────────────────────────────────────────────────────────────────────┘
@0F@ Calls @0A@{TCALLS:<6}@0F@ Minutes @0A@{TMINUTES:<6}@0F@ New users @0A@{TNEW:<5}@0F@ Carrier drops @0A@{TDROPS}
{IF SHORT}
@0C@ Only the days kept are summed: KEPTDAYS.CFG beside the database keeps more (31
@0C@ for a month; 7 when it is not there).
{END}
[hour]
{IF FIRST}
@0F@ Calls by hour ({FIGURES}):
{END}
@0B@ {HOUR}:00 @0E@{BAR:60} @0F@{COUNT}
[node]
{IF FIRST}
@0F@ Calls by node:
{END}
@0B@ node {NODE:>2} @0A@{BAR:60} @0F@{COUNT}
[footer]
{IF NOCALLS}@0C@{CENTRE 79}No calls in those days.{END}
{END}
@0A@{CREDIT:^79+}@0F@

@PAUSE@
)";

std::shared_ptr<const Layout> BuiltIn(std::string_view text, std::string_view name) {
  // Each call parses into a new Layout, so only the static callers below keep the parsed result.
  auto parsed = std::make_shared<Layout>();
  LayoutMistake mistake;
  // The built-in texts are checked by their own tests; a mistake in one is a programming error.
  if (!ParseLayout(text, name, *parsed, mistake)) std::abort();
  return parsed;
}

}  // namespace

std::string_view SummaryLayoutText() {
  return kSummaryLayout;
}

std::shared_ptr<const Layout> SummaryLayout() {
  // The function-local static parses once on the first call, and every later call shares that
  // Layout.
  static const std::shared_ptr<const Layout> layout = BuiltIn(kSummaryLayout, "(built-in summary)");
  return layout;
}

void WriteSummaryRows(const DayStats& sum, BulletinComposer& composer) {
  BulletinTotals totals;
  totals.calls = AddTally(0, sum.calls);
  totals.minutes = AddTally(0, sum.minutes);
  totals.newUsers = AddTally(0, sum.newUsers);
  totals.carrierDrops = AddTally(0, sum.droppedCarriers);
  composer.SetTotals(totals);
  // Each bar group is scaled against its own largest count: an hour with 6 calls where the busiest
  // hour has 12 passes 6 and 12. All 24 hours get a row, including empty ones; nodes get one row
  // each, in ascending node order.
  long most = 0;
  for (long n : sum.callsPerHour) most = std::max(most, n);
  for (int h = 0; h < 24; ++h) composer.AddRow(LayoutPart::kHour, h, sum.callsPerHour[h], most);
  most = 0;
  for (const auto& [node, n] : sum.callsPerNode) most = std::max(most, n);
  for (const auto& [node, n] : sum.callsPerNode) composer.AddRow(LayoutPart::kNode, node, n, most);
}

std::string_view TopByWords(TopBy by) {
  switch (by) {
    case TopBy::kCalls:
      return "calls";
    case TopBy::kMinutes:
      return "minutes";
    case TopBy::kDownloads:
      return "downloads";
    case TopBy::kUploads:
      return "uploads";
    case TopBy::kMessages:
      return "messages";
  }
  return "calls";
}

std::vector<CallerRec> TopCallers(const std::vector<std::vector<CallerRec>>& days, TopBy by,
                                  std::size_t count, const CallerFilter& filter) {
  // The upper-cased key merges "SMITH" and "Smith" across nodes and days, and the map's order puts
  // the sums in name order.
  std::map<std::string, CallerRec> sums;  // by the name in capitals
  for (const std::vector<CallerRec>& day : days) {
    for (const CallerRec& rec : day) {
      if (!filter.Lists(rec)) continue;
      const std::string key = platform::UpperCase(rec.name.view());
      // The first record of a name is copied whole, which supplies the name's letter case and,
      // until a later call replaces them, its date, node and city.
      auto [it, fresh] = sums.try_emplace(key, rec);
      CallerRec& sum = it->second;
      if (fresh) {
        // A negative tally (stored by a station following older rules) counts as 0.
        sum.calls = CountedTally(rec.calls);
        sum.minutes = CountedTally(rec.minutes);
        sum.downloads = CountedTally(rec.downloads);
        sum.uploads = CountedTally(rec.uploads);
        sum.messages = CountedTally(rec.messages);
        continue;
      }
      // Later records add their counted tallies; the flags are OR'ed, so a new user or dropped
      // carrier on any day marks the sum.
      sum.calls = AddTally(sum.calls, CountedTally(rec.calls));
      sum.minutes = AddTally(sum.minutes, CountedTally(rec.minutes));
      sum.downloads = AddTally(sum.downloads, CountedTally(rec.downloads));
      sum.uploads = AddTally(sum.uploads, CountedTally(rec.uploads));
      sum.messages = AddTally(sum.messages, CountedTally(rec.messages));
      sum.newUser = sum.newUser || rec.newUser;
      sum.droppedCarrier = sum.droppedCarrier || rec.droppedCarrier;
      // Only the latest call's date, time, node, city and speed replace the sum's; name and flags
      // stay as summed.
      if (Later(rec, sum)) {
        sum.date = rec.date;
        sum.time = rec.time;
        sum.node = rec.node;
        sum.city = rec.city;
        sum.speed = rec.speed;
      }
    }
  }
  std::vector<CallerRec> top;
  top.reserve(sums.size());
  for (auto& [key, rec] : sums) top.push_back(rec);
  // The map's order breaks ties by name.
  std::stable_sort(top.begin(), top.end(), [by](const CallerRec& a, const CallerRec& b) {
    return Tally(a, by) > Tally(b, by);
  });
  // A count above the number of callers keeps them all; a count of 0 leaves the list empty.
  if (top.size() > count) top.resize(count);
  return top;
}

std::string_view TopCallersLayoutText() {
  return kTopLayout;
}

std::shared_ptr<const Layout> TopCallersLayout() {
  static const std::shared_ptr<const Layout> layout = BuiltIn(kTopLayout, "(built-in top callers)");
  return layout;
}

}  // namespace app
