#pragma once
// The statistics bulletins. The top callers: each caller's records (every node, every day
// summed) over today and the kept days, the most by one tally first. The display file lists them
// through a layout like any callers, each as one record of the sums (the latest call's time, node
// and city).
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "app/caller_rec.h"
#include "app/caller_selection.h"
#include "app/display_file.h"
#include "app/layout.h"
#include "app/stats.h"

namespace app {

enum class TopBy : char {
  kCalls = 'C',
  kMinutes = 'T',
  kDownloads = 'D',
  kUploads = 'U',
  kMessages = 'M'
};

// "calls", "minutes", "downloads", "uploads", "messages".
std::string_view TopByWords(TopBy by);

// The top `count` callers of `days` (each day's records) by `by`; ties by name.
std::vector<CallerRec> TopCallers(const std::vector<std::vector<CallerRec>>& days, TopBy by,
                                  std::size_t count, const CallerFilter& filter);

// The built-in layout of the top callers.
std::string_view TopCallersLayoutText();
std::shared_ptr<const Layout> TopCallersLayout();

// The summary of a week or a month (/W): the days' totals, then a row for each hour and one
// for each node with its calls and a bar ([hour] and [node] parts of its layout).
std::string_view SummaryLayoutText();
std::shared_ptr<const Layout> SummaryLayout();
// Sets the composer's totals to the summed days' and writes the rows of hours and nodes.
void WriteSummaryRows(const DayStats& sum, BulletinComposer& composer);

}  // namespace app
