/*
 * Picks which callers a list shows. A filter decides each record by excluded level, node and hide
 * list. The last-callers choice takes today's records first and then the kept days, newest day
 * first, reading a day only while fewer than `count` callers are chosen. KeptDaysOf builds the
 * list of days and a reader that owns copies of the directory and database name.
 */
#include "app/caller_selection.h"

#include <algorithm>
#include <string>

#include "app/kept_days.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

// Later first: by the day, then the time of the latest call.
bool Later(const CallerRec& a, const CallerRec& b) {
  // Newer date first, then the later time within the same date.
  if (a.date != b.date) return a.date > b.date;
  return a.time > b.time;
}

// Adds the day's listed callers, newest first, until `count` are chosen.
void TakeNewest(const std::vector<CallerRec>& day, std::size_t count, const CallerFilter& filter,
                std::vector<CallerRec>& chosen) {
  std::vector<const CallerRec*> listed;
  listed.reserve(day.size());
  for (const CallerRec& rec : day) {
    if (filter.Lists(rec)) listed.push_back(&rec);
  }
  // Both calls in ChooseLastCallers come only while chosen holds fewer than `count`, so room is at
  // least 1 and never wraps.
  const std::size_t room = count - chosen.size();
  const std::size_t take = std::min(room, listed.size());
  // Only the newest `take` are put in order.
  std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(take),
                    listed.end(),
                    [](const CallerRec* a, const CallerRec* b) { return Later(*a, *b); });
  for (std::size_t i = 0; i < take; ++i) chosen.push_back(*listed[i]);
}

}  // namespace

bool CallerFilter::Lists(const CallerRec& rec) const {
  // The level is upper-cased before it is compared with the /E text, which is already upper case.
  if (!excludedLevel.empty() && platform::UpperCase(rec.level.view()) == excludedLevel) {
    return false;
  }
  if (nodeOnly && rec.node != node) return false;
  return !hidden.Hides(rec);
}

LastCallers ChooseLastCallers(const std::vector<CallerRec>& today, const KeptDaySource& kept,
                              std::size_t count, bool newestFirst, const CallerFilter& filter) {
  LastCallers result;
  if (count == 0) return result;
  TakeNewest(today, count, filter, result.callers);
  std::vector<CallerRec> day;
  for (platform::Date date : kept.days) {
    if (result.callers.size() >= count) break;
    day.clear();
    // An unreadable day is noted and passed over, and older days still fill the list.
    if (!kept.read(date, day)) {
      result.skipped.push_back(date);
      continue;
    }
    TakeNewest(day, count, filter, result.callers);
  }
  // The choice is made newest first; reversing it gives the same callers oldest first.
  if (!newestFirst) std::reverse(result.callers.begin(), result.callers.end());
  return result;
}

KeptDaySource KeptDaysOf(std::string_view directory, std::string_view databaseName,
                         platform::Date before) {
  KeptDaySource source;
  for (platform::Date day : ListKeptDays(directory, databaseName)) {
    if (day < before) source.days.push_back(day);
  }
  // Sorting through reverse iterators leaves the days newest first.
  std::sort(source.days.rbegin(), source.days.rend());
  // The reader keeps its own copies of the strings, so it stays usable after the storage behind
  // the views is gone.
  source.read = [dir = std::string(directory), name = std::string(databaseName)](
                    platform::Date date, std::vector<CallerRec>& callers) {
    KeptDay kept;
    std::string problem;
    if (ReadKeptDay(dir, name, date, kept, problem) != KeptDayRead::kRead) return false;
    callers = std::move(kept.callers);
    return true;
  };
  return source;
}

}  // namespace app
