/*
 * Writes a display file from made-up data so a layout can be seen before it is used. It fills
 * BulletinSettings with fixed values and hands them to a BulletinComposer. The calls run in order:
 * Begin, then either summary rows or callers, then Finish, then Bytes. A layout with an [hour] or
 * [node] part gets a week of generated hourly and per-node counts. Any other layout gets the
 * listed sample callers.
 */
#include "app/layout_sample.h"

#include <vector>

#include "app/caller_rec.h"
#include "app/display_file.h"
#include "app/stats.h"
#include "app/stats_bulletin.h"
#include "platform/dates.h"

namespace app {
namespace {

struct Sample {
  const char* name;
  const char* city;
  const char* speed;
  int node, daysBack, hour, minute, calls, minutes, downloads, uploads, messages;
  bool newUser, dropped;
};

// Only the first caller is from a day before today, so a day's file lists the other three and a
// last-callers file lists all four.
constexpr Sample kSamples[] = {
    {"MARY JONES", "Lakeside, MI", "2400", 2, 1, 22, 15, 1, 12, 2, 0, 1, false, false},
    {"PETER BROWN", "Ann Arbor, MI", "14400", 1, 0, 7, 42, 2, 35, 4, 1, 0, false, false},
    {"JOHN SMITH", "Springfield, IL", "9600", 1, 0, 9, 5, 3, 47, 0, 1, 4, true, true},
    {"SUE MILLER", "Toledo, OH", "LOCAL", 2, 0, 11, 30, 1, 8, 0, 0, 2, false, false},
};

}  // namespace

std::string SampleBulletin(std::shared_ptr<const Layout> layout, bool lastCallers,
                           const std::string& boardName) {
  const platform::Date today = platform::Today();
  BulletinSettings settings;
  settings.boardName = boardName;
  settings.today = today;
  settings.node = 1;
  settings.lastCallers = lastCallers;
  settings.days = 7;
  settings.topBy = "calls";
  // Read before the layout is moved into the settings, while `layout` still holds it.
  const bool summary = !layout->parts[static_cast<int>(LayoutPart::kHour)].empty() ||
                       !layout->parts[static_cast<int>(LayoutPart::kNode)].empty();
  settings.layout = std::move(layout);
  BulletinComposer composer(settings);
  composer.Begin();
  if (summary) {
    // A week of sample calls: an evening's peak, two nodes.
    DayStats week;
    for (int h = 0; h < 24; ++h)
      week.callsPerHour[h] = h < 7 ? h % 2 : (h * 7) % 23 + (h > 17 ? 20 : 0);
    for (long n : week.callsPerHour) week.calls += n;
    // Node 2 takes what node 1's two thirds leave, so the two always add up to the total; 300
    // calls split 200 and 100.
    week.callsPerNode = {{1, week.calls * 2 / 3}, {2, week.calls - week.calls * 2 / 3}};
    week.minutes = week.calls * 17;
    week.newUsers = 4;
    week.droppedCarriers = 3;
    WriteSummaryRows(week, composer);
    composer.Finish();
    return composer.Bytes();
  }
  std::vector<CallerRec> callers;
  for (const Sample& s : kSamples) {
    if (s.daysBack > 0 && !lastCallers) continue;
    CallerRec r;
    r.name = s.name;
    r.city = s.city;
    r.speed = s.speed;
    r.node = static_cast<std::uint16_t>(s.node);
    r.date = today - s.daysBack;
    // Seconds since midnight: 7:42 gives 27720.
    r.time = s.hour * 3600 + s.minute * 60;
    r.calls = static_cast<std::int16_t>(s.calls);
    r.minutes = static_cast<std::int16_t>(s.minutes);
    r.downloads = static_cast<std::int16_t>(s.downloads);
    r.uploads = static_cast<std::int16_t>(s.uploads);
    r.messages = static_cast<std::int16_t>(s.messages);
    r.newUser = s.newUser;
    r.droppedCarrier = s.dropped;
    r.level = "20";
    callers.push_back(r);
  }
  // The last callers come newest first; a day's callers oldest first.
  if (lastCallers) {
    // The samples are listed oldest first, so walking them backwards puts the newest first.
    for (auto it = callers.rbegin(); it != callers.rend(); ++it) composer.AddCaller(*it);
  } else {
    for (const CallerRec& r : callers) composer.AddCaller(r);
  }
  composer.Finish();
  return composer.Bytes();
}

}  // namespace app
