#pragma once
// The BBS's web directory: index.html (today's callers as the BBS shows them and as a plain
// table, yesterday's callers, the statistics of both as inline SVG), today.json and
// yesterday.json (the export format of kestrel-check --dump) and stats.json. Each file is
// written whole, so a web server polling the directory never serves half of one.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/web/web_day.h"

namespace web {

struct WebOptions {
  std::string database;  // directory and base name (C:\WC30\KESTREL\KESTREL)
  std::uint8_t netKind = 0;
  std::uint16_t station = 249;
  std::string logs;     // master path with the activity logs; empty: none are read
  std::string display;  // the node's display file shown as the BBS shows it; empty: none
  std::string title;    // the page's title, e.g. the board's name
  CallerFilter filter;  // the node's /E level and node-only mode
  bool noCities = false;
  std::string outDir;
};

// The two days as they stand now (the clock's today and the day before).
struct WebContent {
  WebDay today, yesterday;
  std::string displayHtml;  // the display file's screens as an HTML fragment; empty: none
  std::string displayName;
  std::string updated;      // "mm/dd/yy hh:mm"
  std::vector<int> logsRead;
};

// Reads what the page shows. False with the reason when the database cannot be read (a node
// holding it longer than a few seconds included); a missing display file or log only leaves
// its part out.
bool GatherWebContent(const WebOptions& options, WebContent& content, std::string& problem);

std::string RenderIndexHtml(const WebOptions& options, const WebContent& content);
std::string RenderDayJson(const WebOptions& options, const WebDay& day);
std::string RenderStatsJson(const WebContent& content);

// Gathers and writes the four files. False with the reason; files already written stay (each
// is whole), the others keep their old contents.
bool WriteWebDirectory(const WebOptions& options, std::string& problem);

}  // namespace web
