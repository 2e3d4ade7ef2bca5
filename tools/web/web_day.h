#pragma once
// What the web directory shows of a day: its callers (from the callers database while it holds
// the day, from the kept day once it has ended) and its statistics (app/stats.h, shared with
// the statistics bulletins).
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "app/stats.h"
#include "platform/dates.h"

namespace web {

using CallerFilter = app::StatsFilter;
using app::ComputeStats;
using app::DayStats;
using app::LoggedCall;
using app::ReadLoggedCalls;

struct WebDay {
  platform::Date day = 0;
  bool known = false;                   // false: neither the database nor a kept file holds the day
  std::string source;                   // "database", "kept day", "none"
  std::vector<app::CallerRec> callers;  // shown ones, listing order
  DayStats stats;
};

}  // namespace web
