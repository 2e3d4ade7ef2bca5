#include "tools/web/web_directory.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/display_file.h"
#include "app/kept_days.h"
#include "isam/isam.h"
#include "platform/clock.h"
#include "platform/cp437_glyphs.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/text_helpers.h"
#include "platform/whole_file.h"
#include "tools/dump/caller_export.h"
#include "tools/dump/caller_walk.h"
#include "tools/dump/database_place.h"
#include "tools/dump/kept_export.h"
#include "tools/preview/display_screen.h"
#include "tools/preview/renderers.h"

namespace web {
namespace {

std::string Utf8(std::string_view cp437) {
  return platform::Cp437ToUtf8(cp437);
}

// Text for HTML and SVG, elements and attributes alike (an apostrophe too, for attributes in
// single quotes).
std::string Esc(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "&#39;";
    } else {
      preview::AppendHtmlEscaped(out, c);
    }
  }
  return out;
}

std::string Num(long v) {
  return std::to_string(v);
}

std::string DayText(platform::Date day) {
  return platform::DateToText("mm/dd/yy", day);
}

// Repeats an engine step while a node holds the lock it needs (a node holds it for moments).
template <typename Step>
void WhileLocked(isam::Engine& engine, Step step) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    step();
    if (engine.DbOk() || engine.DbErrorClass() != 2) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The database's callers and its day, read under one lock. Nothing and no day when its
// directory holds no database yet (a fresh install: no call recorded). A directory that is not
// there, an index without its data file and a rebuild's copy of the old files are refused:
// a page of no callers would pass for the day.
bool ReadDatabase(const WebOptions& options, std::vector<app::CallerRec>& callers,
                  platform::Date& day, std::string& problem) {
  callers.clear();
  day = 0;
  if (!platform::DosFileExists(options.database + ".DAT")) {
    if (const std::vector<std::string> lines = dump::MissingDatabaseDirectory(options.database);
        !lines.empty()) {
      for (const std::string& line : lines) problem += (problem.empty() ? "" : "; ") + line;
      return false;
    }
    if (dump::IndexWithoutDataFile(options.database)) {
      problem = options.database +
                ".DAT is not there beside its index: the data file was lost (the next run of "
                "kestrel starts the day afresh and logs it)";
      return false;
    }
    return true;
  }
  isam::Engine engine;
  engine.SetDbStationNumber(options.station);
  engine.DbInitEngine(options.netKind, isam::kBufferSpecMinimum, 0);
  if (!engine.DbOk()) {
    problem = "the database engine cannot start (code " + Num(engine.DbErrorCode()) + ")";
    return false;
  }
  isam::FileSet db;
  WhileLocked(engine, [&] {
    engine.DbOpenFileSet(db, options.database, true, false, false,
                         options.netKind != isam::kNetKindNone);
  });
  bool ok = engine.DbOk();
  if (!ok)
    problem = options.database + " cannot be opened (code " + Num(engine.DbErrorCode()) + ")";
  bool locked = false;
  if (ok) {
    WhileLocked(engine, [&] { engine.DbLockAll(); });
    locked = engine.DbOk();
    const std::int16_t lockCode = engine.DbErrorCode();
    // A rebuild's copy of the old files: the files hold part of a day, or are being rebuilt.
    const dump::RebuildCopy copy =
        dump::JudgeRebuildCopy(engine, options.database, options.netKind != isam::kNetKindNone,
                               locked, isam::ErrorClassOf(lockCode));
    if (copy.state != dump::RebuildCopy::State::kNone) {
      ok = false;
      problem = options.database + " cannot be read: " + copy.text;
    } else if (!locked) {
      ok = false;
      problem = options.database + " is busy, try again: another station holds it locked (code " +
                Num(lockCode) + ")";
    }
  }
  if (ok) {
    std::int16_t code = 0;
    ok = dump::ReadCallersInListingOrder(engine, db, callers, problem, code);
    if (!ok) problem = options.database + " cannot be read: " + problem;
    // The day the database holds, read while no node can start another.
    platform::FileDate stamp;
    if (ok && platform::DosFileDate(options.database + ".DAT", stamp)) {
      day = platform::DateFromDMY(stamp.day, stamp.month, stamp.year);
    } else if (ok) {
      ok = false;
      problem = options.database + ".DAT: its date cannot be read";
    }
  }
  if (locked) engine.DbUnlockAll();
  if (db) engine.DbCloseFileSet(db);
  engine.DbExitEngine();
  return ok;
}

std::vector<app::CallerRec> Shown(const std::vector<app::CallerRec>& all, const WebOptions& o) {
  std::vector<app::CallerRec> shown;
  for (app::CallerRec rec : all) {
    if (!o.filter.Shows(rec)) continue;
    if (o.noCities) rec.city = "";
    shown.push_back(rec);
  }
  return shown;
}

// The screen the BBS shows: the display file named, or one composed from the callers.
std::string ScreenHtml(const WebOptions& o, const WebDay& today, std::string& name) {
  std::string bytes;
  if (!o.display.empty() && !o.noCities) {
    if (platform::ReadWholeFile(o.display, bytes, preview::kMaxDisplayFileSize + 1) !=
            platform::kDosOk ||
        !preview::DisplayFileProblem(bytes).empty()) {
      bytes.clear();
    } else {
      const std::size_t cut = o.display.find_last_of("\\/:");
      name = cut == std::string::npos ? o.display : o.display.substr(cut + 1);
    }
  }
  if (bytes.empty()) {
    app::BulletinComposer composer(
        app::BulletinSettings{o.title, today.day, o.filter.onlyNode == 0 ? 1 : o.filter.onlyNode,
                              false, false, o.filter.onlyNode != 0, o.filter.excludedLevel, false,
                              false, nullptr, 0, "", false, false});
    composer.Begin();
    for (const app::CallerRec& rec : today.callers) composer.AddCaller(rec);
    composer.Finish();
    bytes = composer.Bytes();
  }
  return preview::RenderHtmlScreen(preview::ParseDisplayFile(bytes));
}

constexpr const char* kStyle =
    "*{box-sizing:border-box}\n"
    "body{margin:0;background:#10141a;color:#e8e8e8;font:16px/1.45 system-ui,-apple-system,"
    "\"Segoe UI\",Roboto,sans-serif}\n"
    "main{max-width:980px;margin:0 auto;padding:1rem}\n"
    "h1{font-size:1.6rem;margin:.2rem 0}\n"
    "h2{font-size:1.3rem;margin:1.6rem 0 .6rem;border-bottom:1px solid "
    "#3a4350;padding-bottom:.2rem}\n"
    "h3{font-size:1.05rem;margin:1rem 0 .4rem}\n"
    ".note{color:#a9b2bd;font-size:.9rem;margin:.2rem 0}\n"
    ".screen{overflow-x:auto;padding:.5rem;border-radius:6px;margin:.5rem 0}\n"

    ".tablewrap{overflow-x:auto}\n"
    "table{border-collapse:collapse;width:100%;font-size:.92rem}\n"
    "caption{text-align:left;font-weight:600;padding:.3rem 0}\n"
    "th,td{padding:.35rem .5rem;border-bottom:1px solid "
    "#2c333d;text-align:left;white-space:nowrap}\n"
    "th{color:#a9b2bd;font-weight:600}\n"
    "td.n,th.n{text-align:right}\n"
    "tbody tr:nth-child(odd){background:#161c24}\n"
    ".stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(280px,1fr));gap:1rem;"
    "align-items:start}\n"
    "figure{margin:0;background:#161c24;border-radius:6px;padding:.6rem}\n"
    "figcaption{font-weight:600;margin-bottom:.3rem}\n"
    "svg{width:100%;height:auto;display:block}\n"
    ".bar{fill:#55c8ff}.bar.node{fill:#7ee08a}.label{fill:#a9b2bd;font-size:15px}\n"
    ".count{fill:#e8e8e8;font-size:14px}\n"
    "dl.figures{display:grid;grid-template-columns:auto 1fr;gap:.2rem 1rem;margin:0}\n"
    "dt{color:#a9b2bd}dd{margin:0}\n";

std::string HourChart(const DayStats& s, const std::string& id) {
  long most = 1;
  for (long n : s.callsPerHour) most = std::max(most, n);
  std::string svg = "<svg viewBox=\"0 0 480 170\" role=\"img\" aria-labelledby=\"" + id +
                    "\"><title id=\"" + id + "\">Calls per hour</title>\n";
  for (int h = 0; h < 24; ++h) {
    const long n = s.callsPerHour[h];
    const long height = n * 130 / most;
    char hour[8];
    std::snprintf(hour, sizeof hour, "%02d", h);
    svg += "<rect class=\"bar\" x=\"" + Num(h * 20 + 2) + "\" y=\"" + Num(145 - height) +
           "\" width=\"16\" height=\"" + Num(height) + "\"><title>" + hour + ":00 to " + hour +
           ":59: " + Num(n) + " call(s)</title></rect>\n";
    if (n > 0) {
      svg += "<text class=\"count\" x=\"" + Num(h * 20 + 10) + "\" y=\"" + Num(141 - height) +
             "\" text-anchor=\"middle\">" + Num(n) + "</text>\n";
    }
    if (h % 3 == 0) {
      svg += "<text class=\"label\" x=\"" + Num(h * 20 + 10) +
             "\" y=\"165\" text-anchor=\"middle\">" + hour + "</text>\n";
    }
  }
  return svg + "</svg>";
}

std::string NodeChart(const DayStats& s, const std::string& id) {
  long most = 1;
  for (const auto& [node, n] : s.callsPerNode) most = std::max(most, n);
  const long count = std::max<long>(1, static_cast<long>(s.callsPerNode.size()));
  const long width = std::min<long>(60, 470 / count);
  std::string svg = "<svg viewBox=\"0 0 480 170\" role=\"img\" aria-labelledby=\"" + id +
                    "\"><title id=\"" + id + "\">Calls per node</title>\n";
  long i = 0;
  for (const auto& [node, n] : s.callsPerNode) {
    const long height = n * 130 / most;
    const long x = 5 + i * width;
    svg += "<rect class=\"bar node\" x=\"" + Num(x + 2) + "\" y=\"" + Num(145 - height) +
           "\" width=\"" + Num(width - 4) + "\" height=\"" + Num(height) + "\"><title>Node " +
           Num(node) + ": " + Num(n) + " call(s)</title></rect>\n";
    svg += "<text class=\"count\" x=\"" + Num(x + width / 2) + "\" y=\"" + Num(141 - height) +
           "\" text-anchor=\"middle\">" + Num(n) + "</text>\n";
    svg += "<text class=\"label\" x=\"" + Num(x + width / 2) +
           "\" y=\"165\" text-anchor=\"middle\">" + Num(node) + "</text>\n";
    ++i;
  }
  return svg + "</svg>";
}

std::string CallerTable(const WebDay& d, const WebOptions& o, const std::string& caption) {
  if (d.callers.empty()) {
    return "<p class=\"note\">" +
           Esc(d.known ? "No callers to show for " + DayText(d.day) + "."
                       : "No callers were recorded on " + DayText(d.day) + ".") +
           "</p>\n";
  }
  std::string t = "<div class=\"tablewrap\"><table>\n<caption>" + Esc(caption) +
                  "</caption>\n<thead><tr><th scope=\"col\" class=\"n\">Node</th>"
                  "<th scope=\"col\">Caller</th>";
  if (!o.noCities) t += "<th scope=\"col\">Calling from</th>";
  t += "<th scope=\"col\">Last call</th><th scope=\"col\" class=\"n\">Calls</th>"
       "<th scope=\"col\" class=\"n\">Minutes</th><th scope=\"col\" class=\"n\">Downloads</th>"
       "<th scope=\"col\" class=\"n\">Uploads</th><th scope=\"col\" class=\"n\">Messages</th>"
       "<th scope=\"col\">Notes</th></tr></thead>\n<tbody>\n";
  // A negative tally (stored by a station following older rules) shows as 0, as it counts.
  for (const app::CallerRec& rec : d.callers) {
    std::string notes;
    if (rec.newUser) notes = "new user";
    if (rec.droppedCarrier) notes += std::string(notes.empty() ? "" : ", ") + "dropped";
    t += "<tr><td class=\"n\">" + Num(rec.node) + "</td><th scope=\"row\">" +
         Esc(Utf8(rec.name.view())) + "</th>";
    if (!o.noCities) t += "<td>" + Esc(Utf8(rec.city.view())) + "</td>";
    t += "<td>" + Esc(platform::TimeToText("hh:mm", rec.time)) + "</td><td class=\"n\">" +
         Num(app::CountedTally(rec.calls)) + "</td><td class=\"n\">" +
         Num(app::CountedTally(rec.minutes)) + "</td><td class=\"n\">" +
         Num(app::CountedTally(rec.downloads)) + "</td><td class=\"n\">" +
         Num(app::CountedTally(rec.uploads)) + "</td><td class=\"n\">" +
         Num(app::CountedTally(rec.messages)) + "</td><td>" + notes + "</td></tr>\n";
  }
  return t + "</tbody>\n</table></div>\n";
}

std::string StatsBlock(const WebDay& d, const std::string& id) {
  const DayStats& s = d.stats;
  char busiestHour[32] = "none";
  if (s.busiestHour >= 0) {
    std::snprintf(busiestHour, sizeof busiestHour, "%02d:00 to %02d:59", s.busiestHour,
                  s.busiestHour);
  }
  std::string b = "<div class=\"stats\">\n<figure><figcaption>Calls per hour</figcaption>\n" +
                  HourChart(s, id + "-hours") +
                  "</figure>\n<figure><figcaption>Calls per node</figcaption>\n" +
                  NodeChart(s, id + "-nodes") +
                  "</figure>\n<figure><figcaption>Figures</figcaption>"
                  "\n<dl class=\"figures\">\n";
  b += "<dt>Callers</dt><dd>" + Num(s.callers) + "</dd>\n";
  b += "<dt>Calls</dt><dd>" + Num(s.calls) + "</dd>\n";
  b += "<dt>Time online</dt><dd>" + Num(s.minutes / 60) + " h " + Num(s.minutes % 60) +
       " min</dd>\n";
  b += "<dt>New users</dt><dd>" + Num(s.newUsers) + "</dd>\n";
  b += std::string("<dt>Dropped carriers</dt><dd>") + Num(s.droppedCarriers) +
       (s.perCallFromLogs ? "" : " (callers)") + "</dd>\n";
  b += std::string("<dt>Busiest hour</dt><dd>") + busiestHour + "</dd>\n";
  b += "<dt>Busiest node</dt><dd>" +
       (s.busiestNode >= 0 ? Num(s.busiestNode) : std::string("none")) +
       "</dd>\n</dl>\n</figure>\n</div>\n";
  if (!s.perCallFromLogs) {
    b += "<p class=\"note\">Without the activity logs, each caller's calls are counted at the "
         "hour of the latest call.</p>\n";
  }
  return b;
}

nlohmann::ordered_json StatsJson(const WebDay& d) {
  const DayStats& s = d.stats;
  nlohmann::ordered_json j;
  j["date"] = dump::IsoDayText(d.day);
  j["recorded"] = d.known;
  j["source"] = d.source;
  j["callers"] = s.callers;
  j["calls"] = s.calls;
  j["minutes"] = s.minutes;
  j["new_users"] = s.newUsers;
  j["dropped_carriers"] = s.droppedCarriers;
  j["calls_per_hour"] = s.callsPerHour;
  nlohmann::ordered_json nodes = nlohmann::ordered_json::object();
  for (const auto& [node, n] : s.callsPerNode) nodes[std::to_string(node)] = n;
  j["calls_per_node"] = nodes;
  j["busiest_hour"] = s.busiestHour >= 0 ? nlohmann::ordered_json(s.busiestHour) : nullptr;
  j["busiest_node"] = s.busiestNode >= 0 ? nlohmann::ordered_json(s.busiestNode) : nullptr;
  j["per_call_figures_from_logs"] = s.perCallFromLogs;
  return j;
}

}  // namespace

bool GatherWebContent(const WebOptions& options, WebContent& content, std::string& problem) {
  content = WebContent{};
  const platform::Date today = platform::Today();
  std::vector<app::CallerRec> db;
  platform::Date dbDay = 0;
  if (!ReadDatabase(options, db, dbDay, problem)) return false;
  content.today.day = today;
  content.yesterday.day = today - 1;
  content.today.source = content.yesterday.source = "none";
  if (dbDay == today) {
    content.today.known = true;
    content.today.source = "database";
    content.today.callers = Shown(db, options);
  } else if (dbDay == today - 1) {
    // No run since midnight: the database still holds the day before.
    content.yesterday.known = true;
    content.yesterday.source = "database";
    content.yesterday.callers = Shown(db, options);
  }
  if (!content.yesterday.known) {
    std::string directory, base, why;
    dump::SplitDatabaseName(options.database, directory, base);
    app::KeptDay kept;
    if (app::ReadKeptDay(directory, base, today - 1, kept, why) == app::KeptDayRead::kRead) {
      content.yesterday.known = true;
      content.yesterday.source = "kept day";
      content.yesterday.callers = Shown(kept.callers, options);
    }
  }
  std::vector<LoggedCall> calls;
  if (!options.logs.empty()) calls = ReadLoggedCalls(options.logs, today - 1, content.logsRead);
  const bool fromLogs = !content.logsRead.empty();
  for (WebDay* d : {&content.today, &content.yesterday}) {
    d->stats = app::StatsOfDay(d->callers, calls, d->day, options.filter, fromLogs);
  }
  content.displayHtml = ScreenHtml(options, content.today, content.displayName);
  content.updated = DayText(today) + " " + platform::TimeToText("hh:mm", platform::CurrentTime());
  return true;
}

std::string RenderIndexHtml(const WebOptions& o, const WebContent& c) {
  const std::string title = o.title.empty() ? "Kestrel" : Utf8(o.title);
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      Esc(title) + " - callers</title>\n<style>\n" + kStyle + preview::ScreenStyle(".screen") +
      // 80 columns of a monospace font are 48em wide: the screen fits any width, up to 16px.
      ".screen pre{font-size:min(16px,calc((100vw - 3rem) / "
      "48.5))}\n</style>\n</head>\n<body>\n<main>\n<h1>" +
      Esc(title) + "</h1>\n<p class=\"note\">Updated " + Esc(c.updated) + "</p>\n";
  h += "<section id=\"today\" aria-labelledby=\"today-h\">\n<h2 id=\"today-h\">Today's callers, " +
       Esc(DayText(c.today.day)) + "</h2>\n";
  h += "<div class=\"screen\" role=\"img\" aria-label=\"The callers screen as the BBS shows it; "
       "the same callers are listed in the table below\">\n" +
       c.displayHtml + "</div>\n";
  h += CallerTable(c.today, o, "Today's callers, earliest first");
  h += "<h3>Today in numbers</h3>\n" + StatsBlock(c.today, "today");
  h += "</section>\n<section id=\"yesterday\" aria-labelledby=\"yesterday-h\">\n"
       "<h2 id=\"yesterday-h\">Yesterday's callers, " +
       Esc(DayText(c.yesterday.day)) + "</h2>\n";
  h += CallerTable(c.yesterday, o, "Yesterday's callers, earliest first");
  h += "<h3>Yesterday in numbers</h3>\n" + StatsBlock(c.yesterday, "yesterday");
  h += "</section>\n</main>\n</body>\n</html>\n";
  return h;
}

std::string RenderDayJson(const WebOptions&, const WebDay& day) {
  return dump::ExportCallers(day.callers, dump::Format::kJson);
}

std::string RenderStatsJson(const WebContent& c) {
  nlohmann::ordered_json j;
  j["updated"] = c.updated;
  j["today"] = StatsJson(c.today);
  j["yesterday"] = StatsJson(c.yesterday);
  return j.dump(2) + "\n";
}

bool WriteWebDirectory(const WebOptions& options, std::string& problem) {
  WebContent content;
  if (!GatherWebContent(options, content, problem)) return false;
  std::string dir = options.outDir;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  const std::pair<const char*, std::string> files[] = {
      {"today.json", RenderDayJson(options, content.today)},
      {"yesterday.json", RenderDayJson(options, content.yesterday)},
      {"stats.json", RenderStatsJson(content)},
      {"index.html", RenderIndexHtml(options, content)}};
  for (const auto& [name, bytes] : files) {
    platform::RemoveStaleWholeFileTemps(dir + name, app::kStaleTempSeconds);
    const platform::WholeFileResult r = platform::WriteFileWhole(dir + name, bytes);
    if (!r.Ok()) {
      problem = dir + name + ": " + r.Reason();
      return false;
    }
  }
  return true;
}

}  // namespace web
