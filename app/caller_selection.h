#pragma once
// Which callers a display file lists, apart from how it shows them: one day's callers in the
// order of the day (today's from the database walk, or a kept day's), or the last callers
// across today and the kept days. The files hold one record per caller and node, with the time
// of the caller's latest call: a caller who called three times is one record with 3 calls.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/caller_rec.h"
#include "app/hide_file.h"
#include "platform/dates.h"

namespace app {

// Whether a caller may be listed at all: not hidden by the hide file or /E, and (node-only)
// on this node.
struct CallerFilter {
  HideList hidden;
  std::string excludedLevel;  // /E, upper case; empty: none
  bool nodeOnly = false;
  int node = 0;
  bool Lists(const CallerRec& rec) const;
};

// The kept days a list may reach back into, newest first, and how to read one. A day that
// cannot be read (gone since it was listed, or damaged) is passed over: the list goes on
// with older days, and `skipped` names it.
struct KeptDaySource {
  std::vector<platform::Date> days;  // newest first
  std::function<bool(platform::Date, std::vector<CallerRec>&)> read;
};

struct LastCallers {
  std::vector<CallerRec> callers;       // in the order to list
  std::vector<platform::Date> skipped;  // kept days that could not be read
};

// The last `count` callers the filter lets through: today's first, then each kept day's
// (newest day first) only as far as needed. Newest first, or oldest first.
LastCallers ChooseLastCallers(const std::vector<CallerRec>& today, const KeptDaySource& kept,
                              std::size_t count, bool newestFirst, const CallerFilter& filter);

// The kept days of the database, newest first, read from their files.
KeptDaySource KeptDaysOf(std::string_view directory, std::string_view databaseName,
                         platform::Date before);

}  // namespace app
