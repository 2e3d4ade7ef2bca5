#pragma once
// The HTML pages of the web directory: the index (today with the BBS's screen, yesterday,
// links to the kept days) and one page per kept day. Every page reads whole without scripts;
// the index carries one small script of its own that keeps today's table current while the page
// is open (it reads today.json and stats.json, puts every caller's text in with textContent,
// and does nothing where it cannot fetch, as on a page opened from a file).
#include <string>

#include "tools/web/web_directory.h"

namespace web {

std::string RenderIndexHtml(const WebOptions& options, const WebContent& content);

// "day-2026-12-12.html".
std::string DayPageName(platform::Date day);

// A kept day's page. `stamp` names what it was made from (kept file and options); the page
// carries it, so that an unchanged kept day is not written again (DayPageStamp finds it).
std::string RenderDayPageHtml(const WebOptions& options, const std::string& title,
                              const WebDay& day, const std::string& stamp);
// The stamp a page written by RenderDayPageHtml carries; empty when it carries none.
std::string DayPageStamp(const std::string& html);

}  // namespace web
