#include "app/stats_bulletin.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/text_helpers.h"

namespace app {
namespace {

long Tally(const CallerRec& rec, TopBy by) {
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
  return a.date != b.date ? a.date > b.date : a.time > b.time;
}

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

}  // namespace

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
  std::map<std::string, CallerRec> sums;  // by the name in capitals
  for (const std::vector<CallerRec>& day : days) {
    for (const CallerRec& rec : day) {
      if (!filter.Lists(rec)) continue;
      const std::string key = platform::UpperCase(rec.name.view());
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
      sum.calls = AddTally(sum.calls, CountedTally(rec.calls));
      sum.minutes = AddTally(sum.minutes, CountedTally(rec.minutes));
      sum.downloads = AddTally(sum.downloads, CountedTally(rec.downloads));
      sum.uploads = AddTally(sum.uploads, CountedTally(rec.uploads));
      sum.messages = AddTally(sum.messages, CountedTally(rec.messages));
      sum.newUser = sum.newUser || rec.newUser;
      sum.droppedCarrier = sum.droppedCarrier || rec.droppedCarrier;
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
  if (top.size() > count) top.resize(count);
  return top;
}

std::string_view TopCallersLayoutText() {
  return kTopLayout;
}

std::shared_ptr<const Layout> TopCallersLayout() {
  static const std::shared_ptr<const Layout> layout = [] {
    auto parsed = std::make_shared<Layout>();
    LayoutMistake mistake;
    // The built-in text is checked by its own test; a mistake in it is a programming error.
    if (!ParseLayout(kTopLayout, "(built-in top callers)", *parsed, mistake)) std::abort();
    return parsed;
  }();
  return layout;
}

}  // namespace app
