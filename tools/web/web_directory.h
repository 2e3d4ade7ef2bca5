#pragma once
// The BBS's web directory: index.html (today's callers as the BBS shows them and as a table,
// yesterday's callers, the statistics of both as inline SVG, links to the kept days' pages),
// today.json and yesterday.json (the export format of kestrel-check --dump), stats.json, and a
// page per kept day (day-YYYY-MM-DD.html). Each file is written whole, so a web server polling
// the directory never serves half of one.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tools/web/web_day.h"

namespace web {

struct WebOptions {
  std::string database;  // directory and base name (C:\WC30\KESTREL\KESTREL)
  std::uint8_t netKind = 0;
  std::uint16_t station = 249;
  std::string logs;     // master path with the activity logs; empty: none are read
  std::string display;  // the node's display file shown as the BBS shows it; empty: none
  std::string title;    // the page's title; empty: the BBS's name from MAKEWILD.DAT in `logs`
  CallerFilter filter;  // the node's /E level and node-only mode
  bool noCities = false;
  std::string outDir;
};

// The two days as they stand now (the clock's today and the day before).
struct WebContent {
  WebDay today, yesterday;
  std::string displayHtml;  // the display file's screens as an HTML fragment; empty: none
  std::string displayName;
  std::string displayNote;  // why the screen may differ from the table; empty: it cannot
  std::string title;        // --title, else the BBS's name, else kUntitled
  std::string updated;      // "mm/dd/yy hh:mm"
  std::string updatedAt;    // ISO 8601 with seconds and the offset from UTC
  std::vector<int> logsRead;
  std::vector<platform::Date> keptDays;  // the kept days with a page, newest first
  // The last callers across the database's day and the kept days, newest first (the choice the
  // bulletins' /P makes), after the same exclusions as the tables.
  std::vector<app::CallerRec> lastCallers;
};

// How many callers the page's "last callers" lists.
inline constexpr std::size_t kLastCallersShown = 15;

// The title of a page without --title and without a readable MAKEWILD.DAT in --logs.
inline constexpr const char* kUntitled = "Callers of the BBS";

// The BBS's name from MAKEWILD.DAT in the master path `masterPath` (its trailing blanks cut);
// empty when the file is not there, is shorter than its first record or names nothing.
std::string BbsNameFromMakewild(const std::string& masterPath);

// "2026-12-13T19:30:05-05:00": the clock's local time with the zone's offset at that time.
std::string IsoLocalTime(const platform::LocalDateTime& t);

// Reads what the page shows. False with the reason when the database cannot be read (a node
// holding it longer than a few seconds included); a missing display file or log only leaves
// its part out.
bool GatherWebContent(const WebOptions& options, WebContent& content, std::string& problem);

std::string RenderDayJson(const WebOptions& options, const WebDay& day);
std::string RenderStatsJson(const WebContent& content);

// Gathers and writes the files, the kept days' pages first (the index links them). False with the
// reason; files already written stay (each is whole), the others keep their old contents.
bool WriteWebDirectory(const WebOptions& options, std::string& problem);

}  // namespace web
