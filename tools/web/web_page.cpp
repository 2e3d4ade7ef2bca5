/*
 * Builds the web directory's HTML: the index page, a page per kept day, the day pages' file names,
 * and a way to read back the stamp a day page carries. Small helpers escape text, draw the
 * calls-per-hour and calls-per-node bar charts as inline SVG, and build caller tables that turn
 * into cards on narrow screens; Head opens every page with the shared style and heading.
 * RenderIndexHtml puts together today's section (BBS screen, table, figures), yesterday's, the
 * last callers and links to kept days, then appends kScript. kScript finds today's table by the
 * ids CallerTable gives it and replaces its rows from today.json. RenderDayPageHtml writes its
 * stamp into a meta element that DayPageStamp finds again in a page's text.
 */
#include "tools/web/web_page.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437_glyphs.h"
#include "platform/dates.h"
#include "platform/text_helpers.h"
#include "tools/dump/caller_export.h"
#include "tools/preview/renderers.h"

namespace web {
namespace {

// Record text is CP437, while every page declares UTF-8 in Head, so names and cities pass through
// here before Esc.
std::string Utf8(std::string_view cp437) {
  return platform::Cp437ToUtf8(cp437);
}

// Text for HTML and SVG, elements and attributes alike (an apostrophe too, for attributes in
// single quotes).
std::string Esc(std::string_view text) {
  // Works one byte at a time: only the apostrophe is handled here, and every other character,
  // including the bytes of UTF-8 sequences from Utf8, goes to AppendHtmlEscaped.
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

// Plain decimal text with no grouping, used alike for SVG coordinates and for counts shown to the
// reader.
std::string Num(long v) {
  return std::to_string(v);
}

// The US-style date used in headings, captions and link texts (12/13/26); file names and data-day
// use the ISO form instead.
std::string DayText(platform::Date day) {
  return platform::DateToText("mm/dd/yy", day);
}

// The page is one column that never scrolls sideways: below 720 px each caller of a table is
// a card of its own (the column's name before each value), the BBS screen keeps a readable
// 12 px and scrolls sideways in its own box, and the charts' text stays at 12 px or more down
// to a 320 px wide chart. Wide windows use up to 1400 px, so every column of a table shows.
constexpr const char* kStyle =
    "*{box-sizing:border-box}\n"
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%}\n"
    "body{margin:0;background:#10141a;color:#e8e8e8;font:16px/1.45 system-ui,-apple-system,"
    "\"Segoe UI\",Roboto,sans-serif}\n"
    "main{max-width:1400px;margin:0 auto;padding:1rem}\n"
    "h1{font-size:1.6rem;margin:.2rem 0;overflow-wrap:anywhere}\n"
    "h2{font-size:1.3rem;margin:1.6rem 0 .6rem;border-bottom:1px solid "
    "#3a4350;padding-bottom:.2rem}\n"
    "h3{font-size:1.05rem;margin:1rem 0 .4rem}\n"
    "a{color:#8fd3ff}\n"
    ".note{color:#a9b2bd;font-size:.9rem;margin:.2rem 0}\n"
    ".screen{overflow-x:auto;padding:.5rem;border-radius:6px;margin:.5rem 0;max-width:100%}\n"
    ".screen .pause{display:none}\n"
    ".tablewrap{overflow-x:auto;max-width:100%}\n"
    "table{border-collapse:collapse;width:100%;font-size:.92rem}\n"
    "caption{text-align:left;font-weight:600;padding:.3rem 0}\n"
    "th,td{padding:.35rem .5rem;border-bottom:1px solid "
    "#2c333d;text-align:left;white-space:nowrap}\n"
    "thead th{color:#a9b2bd;font-weight:600}\n"
    "td.n,th.n{text-align:right}\n"
    "tbody tr:nth-child(odd){background:#161c24}\n"
    "@media (max-width:720px){\n"
    "table.callers caption{display:block;width:100%}\n"
    "table.callers thead{position:absolute;width:1px;height:1px;overflow:hidden;"
    "clip:rect(0 0 0 0);white-space:nowrap}\n"
    "table.callers,table.callers tbody,table.callers tr,table.callers th,table.callers td"
    "{display:block}\n"
    "table.callers tr{border:1px solid #2c333d;border-radius:6px;margin:0 0 .5rem;"
    "padding:.4rem .6rem;display:grid;grid-template-columns:1fr 1fr;gap:0 .8rem}\n"
    "table.callers th,table.callers td{white-space:normal;overflow-wrap:anywhere;border:0;"
    "padding:.1rem 0;text-align:left;min-width:0}\n"
    "table.callers th[scope=row]{grid-column:1/-1;font-size:1.05rem}\n"
    "table.callers td.wide{grid-column:1/-1}\n"
    "table.callers td::before{content:attr(data-label) \": \";color:#a9b2bd}\n"
    "table.callers td:empty{display:none}\n"
    "}\n"
    ".stats{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(320px,100%),1fr));"
    "gap:1rem;align-items:start}\n"
    "figure{margin:0;background:#161c24;border-radius:6px;padding:.6rem;min-width:0}\n"
    "figcaption{font-weight:600;margin-bottom:.3rem}\n"
    "svg{width:100%;height:auto;display:block}\n"
    ".bar{fill:#55c8ff}.bar.node{fill:#7ee08a}.label{fill:#a9b2bd;font-size:15px}\n"
    ".count{fill:#e8e8e8;font-size:14px}.empty{fill:#a9b2bd;font-size:18px}\n"
    "dl.figures{display:grid;grid-template-columns:auto 1fr;gap:.2rem 1rem;margin:0}\n"
    "dt{color:#a9b2bd}dd{margin:0}\n"
    "ul.days{padding-left:1.2rem}ul.days li{margin:.2rem 0}\n";

// The charts are 360 units wide: at the narrowest chart (320 px) a 15-unit label is 13 px.
constexpr long kChartWidth = 360;

// Drawn over the zero-height bars, centred at half the chart's width (x 180) and about halfway
// down the 170-unit-high box.
std::string NoCalls() {
  return "<text class=\"empty\" x=\"" + Num(kChartWidth / 2) +
         "\" y=\"80\" text-anchor=\"middle\">no calls</text>\n";
}

std::string HourChart(const DayStats& s, const std::string& id) {
  // `most` starts at 1, so a day without calls divides by 1 rather than 0 when bar heights are
  // scaled.
  long most = 1, total = 0;
  for (long n : s.callsPerHour) {
    most = std::max(most, n);
    total += n;
  }
  // A margin of 8 units each side keeps the first and last hour's labels whole.
  std::string svg = "<svg viewBox=\"-8 0 " + Num(kChartWidth + 16) +
                    " 170\" role=\"img\" aria-labelledby=\"" + id + "\"><title id=\"" + id +
                    "\">Calls per hour</title>\n";
  // Each hour gets a 15-unit slot: a 13-unit bar at h*15+1, with text centred at h*15+7. Hour 23
  // ends at unit 359, inside the viewBox, which runs from -8 to 368.
  for (int h = 0; h < 24; ++h) {
    const long n = s.callsPerHour[h];
    // Bars scale so the busiest hour is 130 units tall and stand on a baseline at y 145. With most
    // 10 and n 4: 4*130/10 = 52, so y is 93. Integer division truncates, so 1 call beside 200
    // draws a bar of height 0 but still gets its count.
    const long height = n * 130 / most;
    char hour[8];
    std::snprintf(hour, sizeof hour, "%02d", h);
    svg += "<rect class=\"bar\" x=\"" + Num(h * 15 + 1) + "\" y=\"" + Num(145 - height) +
           "\" width=\"13\" height=\"" + Num(height) + "\"><title>" + hour + ":00 to " + hour +
           ":59: " + Num(n) + " call(s)</title></rect>\n";
    if (n > 0) {
      // The count sits 4 units above the bar's top. Hours without calls show no number, unlike the
      // node chart.
      svg += "<text class=\"count\" x=\"" + Num(h * 15 + 7) + "\" y=\"" + Num(141 - height) +
             "\" text-anchor=\"middle\">" + Num(n) + "</text>\n";
    }
    // Only every third hour is labelled (00, 03, … 21), giving 8 labels, so they do not crowd at
    // 12 px.
    if (h % 3 == 0) {
      svg += "<text class=\"label\" x=\"" + Num(h * 15 + 7) +
             "\" y=\"165\" text-anchor=\"middle\">" + hour + "</text>\n";
    }
  }
  // With no calls at all, every bar has height 0, so the message is the chart's only visible
  // content.
  if (total == 0) svg += NoCalls();
  return svg + "</svg>";
}

std::string NodeChart(const DayStats& s, const std::string& id) {
  long most = 1, total = 0;
  for (const auto& [node, n] : s.callsPerNode) {
    most = std::max(most, n);
    total += n;
  }
  // At least 1, so an empty node map does not divide by zero when the bar width is worked out.
  const long count = std::max<long>(1, static_cast<long>(s.callsPerNode.size()));
  // The 350 units left after the margins are shared among the nodes, with each slot capped at 60.
  // Three nodes: 350/3 = 116, capped to 60. Ten nodes: 35, which gives bars 31 wide. Nodes appear
  // in the order callsPerNode iterates.
  const long width = std::min<long>(60, (kChartWidth - 10) / count);
  std::string svg = "<svg viewBox=\"0 0 " + Num(kChartWidth) +
                    " 170\" role=\"img\" aria-labelledby=\"" + id + "\"><title id=\"" + id +
                    "\">Calls per node</title>\n";
  long i = 0;
  for (const auto& [node, n] : s.callsPerNode) {
    // Scaled like the hour chart: the busiest node is 130 units tall on the baseline at 145.
    const long height = n * 130 / most;
    const long x = 5 + i * width;
    svg += "<rect class=\"bar node\" x=\"" + Num(x + 2) + "\" y=\"" + Num(145 - height) +
           "\" width=\"" + Num(width - 4) + "\" height=\"" + Num(height) + "\"><title>Node " +
           Num(node) + ": " + Num(n) + " call(s)</title></rect>\n";
    // Every node in the map gets a count, 0 included.
    svg += "<text class=\"count\" x=\"" + Num(x + width / 2) + "\" y=\"" + Num(141 - height) +
           "\" text-anchor=\"middle\">" + Num(n) + "</text>\n";
    svg += "<text class=\"label\" x=\"" + Num(x + width / 2) +
           "\" y=\"165\" text-anchor=\"middle\">" + Num(node) + "</text>\n";
    ++i;
  }
  if (total == 0) svg += NoCalls();
  return svg + "</svg>";
}

// The callers as a table; below 720 px each row is a card. `rowsId` names the body for the
// index's script; the table is there (hidden) even without callers, so the script can fill it.
std::string CallerTable(const WebDay& d, const WebOptions& o, const std::string& caption,
                        const std::string& rowsId) {
  std::string t;
  // `known` picks the wording: a day with records whose callers were all left out, versus a day
  // with nothing recorded.
  const std::string empty = d.known ? "No callers to show for " + DayText(d.day) + "."
                                    : "No callers were recorded on " + DayText(d.day) + ".";
  // The note is always written and is hidden when there are callers. With a rowsId it gets the id
  // "<rowsId>-none", which kScript toggles.
  t += "<p class=\"note\"" + std::string(rowsId.empty() ? "" : " id=\"" + rowsId + "-none\"") +
       (d.callers.empty() ? "" : " hidden") + ">" + Esc(empty) + "</p>\n";
  // Without a rowsId no script will fill the table, so an empty day gets only the note.
  if (d.callers.empty() && rowsId.empty()) return t;
  // With a rowsId, an empty day still gets the whole table, hidden. The ids "<rowsId>-table" and
  // the tbody's "<rowsId>" are the ones kScript looks up for "today-rows".
  t += "<div class=\"tablewrap\"" + std::string(d.callers.empty() ? " hidden" : "") +
       (rowsId.empty() ? "" : " id=\"" + rowsId + "-table\"") + "><table class=\"callers\">\n" +
       "<caption>" + Esc(caption) +
       "</caption>\n<thead><tr><th scope=\"col\" class=\"n\">Node</th>"
       "<th scope=\"col\">Caller</th>";
  // With noCities the column is left out here and in each row. kScript learns the same choice from
  // data-cities, which RenderIndexHtml adds.
  if (!o.noCities) t += "<th scope=\"col\">Calling from</th>";
  t += "<th scope=\"col\">Last call</th><th scope=\"col\" class=\"n\">Calls</th>"
       "<th scope=\"col\" class=\"n\">Minutes</th><th scope=\"col\" class=\"n\">Downloads</th>"
       "<th scope=\"col\" class=\"n\">Uploads</th><th scope=\"col\" class=\"n\">Messages</th>"
       "<th scope=\"col\">Notes</th></tr></thead>\n<tbody" +
       (rowsId.empty() ? "" : " id=\"" + rowsId + "\"") + ">\n";
  // A negative tally (stored by a station following older rules) shows as 0, as it counts.
  for (const app::CallerRec& rec : d.callers) {
    // The result is "new user", "dropped", "new user, dropped" or empty. An empty cell is hidden
    // in the card layout by td:empty.
    std::string notes;
    if (rec.newUser) notes = "new user";
    if (rec.droppedCarrier) notes += std::string(notes.empty() ? "" : ", ") + "dropped";
    // The name is the row header, so in the card layout (th[scope=row]) it spans both grid columns
    // as the card's title.
    t += "<tr><td class=\"n\" data-label=\"Node\">" + Num(rec.node) + "</td><th scope=\"row\">" +
         Esc(Utf8(rec.name.view())) + "</th>";
    if (!o.noCities) {
      t += "<td class=\"wide\" data-label=\"Calling from\">" + Esc(Utf8(rec.city.view())) + "</td>";
    }
    // Times show as hh:mm. The data-label attributes give the card layout its "Label: " prefixes.
    t += "<td data-label=\"Last call\">" + Esc(platform::TimeToText("hh:mm", rec.time)) +
         "</td><td class=\"n\" data-label=\"Calls\">" + Num(app::CountedTally(rec.calls)) +
         "</td><td class=\"n\" data-label=\"Minutes\">" + Num(app::CountedTally(rec.minutes)) +
         "</td><td class=\"n\" data-label=\"Downloads\">" + Num(app::CountedTally(rec.downloads)) +
         "</td><td class=\"n\" data-label=\"Uploads\">" + Num(app::CountedTally(rec.uploads)) +
         "</td><td class=\"n\" data-label=\"Messages\">" + Num(app::CountedTally(rec.messages)) +
         "</td><td class=\"wide\" data-label=\"Notes\">" + notes + "</td></tr>\n";
  }
  return t + "</tbody>\n</table></div>\n";
}

// The last callers across the days, newest first: one row a caller and node, with the day and
// time of the caller's latest call there.
std::string LastCallersTable(const std::vector<app::CallerRec>& callers, const WebOptions& o) {
  // Unlike CallerTable, there is no hidden table here: kScript never updates this list.
  if (callers.empty()) return "<p class=\"note\">No callers were recorded on the days kept.</p>\n";
  // The caption counts the records passed in.
  std::string t = "<div class=\"tablewrap\"><table class=\"callers\">\n<caption>The last " +
                  Num(static_cast<long>(callers.size())) +
                  " callers, newest first</caption>\n<thead><tr><th scope=\"col\">Day</th>"
                  "<th scope=\"col\">Last call</th><th scope=\"col\" class=\"n\">Node</th>"
                  "<th scope=\"col\">Caller</th>";
  if (!o.noCities) t += "<th scope=\"col\">Calling from</th>";
  t += "<th scope=\"col\" class=\"n\">Calls</th></tr></thead>\n<tbody>\n";
  for (const app::CallerRec& rec : callers) {
    // A Day column comes first, because these rows come from several days.
    t += "<tr><td data-label=\"Day\">" + Esc(DayText(rec.date)) +
         "</td><td data-label=\"Last call\">" + Esc(platform::TimeToText("hh:mm", rec.time)) +
         "</td><td class=\"n\" data-label=\"Node\">" + Num(rec.node) + "</td><th scope=\"row\">" +
         Esc(Utf8(rec.name.view())) + "</th>";
    if (!o.noCities) {
      t += "<td class=\"wide\" data-label=\"Calling from\">" + Esc(Utf8(rec.city.view())) + "</td>";
    }
    t += "<td class=\"n\" data-label=\"Calls\">" + Num(app::CountedTally(rec.calls)) +
         "</td></tr>\n";
  }
  return t + "</tbody>\n</table></div>\n";
}

std::string StatsBlock(const WebDay& d, const std::string& id) {
  const DayStats& s = d.stats;
  // Stays "none" when busiestHour is negative.
  char busiestHour[32] = "none";
  if (s.busiestHour >= 0) {
    // The same hour starts and ends the range: 14 gives "14:00 to 14:59", well within the 32-byte
    // buffer.
    std::snprintf(busiestHour, sizeof busiestHour, "%02d:00 to %02d:59", s.busiestHour,
                  s.busiestHour);
  }
  // The id prefix keeps the SVG title ids apart when two blocks share a page ("today-hours",
  // "yesterday-hours").
  std::string b = "<div class=\"stats\">\n<figure><figcaption>Calls per hour</figcaption>\n" +
                  HourChart(s, id + "-hours") +
                  "</figure>\n<figure><figcaption>Calls per node</figcaption>\n" +
                  NodeChart(s, id + "-nodes") +
                  "</figure>\n<figure><figcaption>Figures</figcaption>"
                  "\n<dl class=\"figures\">\n";
  b += "<dt>Callers</dt><dd>" + Num(s.callers) + "</dd>\n";
  b += "<dt>Calls</dt><dd>" + Num(s.calls) + "</dd>\n";
  // Minutes split into hours and the rest: 135 gives "2 h 15 min".
  b += "<dt>Time online</dt><dd>" + Num(s.minutes / 60) + " h " + Num(s.minutes % 60) +
       " min</dd>\n";
  b += "<dt>New users</dt><dd>" + Num(s.newUsers) + "</dd>\n";
  // Without per-call data from the logs, the figure is marked as a count of callers.
  b += std::string("<dt>Dropped carriers</dt><dd>") + Num(s.droppedCarriers) +
       (s.perCallFromLogs ? "" : " (callers)") + "</dd>\n";
  b += std::string("<dt>Busiest hour</dt><dd>") + busiestHour + "</dd>\n";
  b += "<dt>Busiest node</dt><dd>" +
       (s.busiestNode >= 0 ? Num(s.busiestNode) : std::string("none")) +
       "</dd>\n</dl>\n</figure>\n</div>\n";
  // Shown only when the hour chart is built from callers' latest calls and there was at least one
  // call.
  if (!s.perCallFromLogs && s.calls > 0) {
    b += "<p class=\"note\">Without the activity logs, each caller's calls are counted at the "
         "hour of the latest call.</p>\n";
  }
  return b;
}

std::string Head(const std::string& title, const std::string& extraHead,
                 const std::string& extraStyle) {
  // extraHead goes before the title (day pages put their stamp there). extraStyle follows kStyle,
  // so its rules win. The page is left open inside <main> for the caller to close.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         extraHead + "<title>" + Esc(title) + " - callers</title>\n<style>\n" + kStyle +
         extraStyle + "</style>\n</head>\n<body>\n<main>\n<h1>" + Esc(title) + "</h1>\n";
}

// "12/13/26 19:30 (UTC-05:00)" from "2026-12-13T19:30:05-05:00": the time as this machine
// tells it, with its offset, for a reader without scripts.
std::string UpdatedText(const std::string& updated, const std::string& iso) {
  // Takes the last six characters as the offset: "…19:30:05-05:00" gives "-05:00", so the text is
  // "12/13/26 19:30 (UTC-05:00)". A text shorter than six characters adds no suffix.
  const std::string offset = iso.size() >= 6 ? iso.substr(iso.size() - 6) : "";
  return updated + (offset.empty() ? "" : " (UTC" + offset + ")");
}

// The script of the index. It changes nothing unless it can fetch (not on file://, not
// without fetch); every text from a file goes in with textContent. It polls stats.json and,
// when the directory was written again, today.json: today's callers replace the table's rows
// (the page of another day is loaded whole), the time of the update is shown in the reader's
// zone. The screen and the charts stay as loaded, and the page says so.
constexpr const char* kScript = R"JS(
(function () {
  "use strict";
  var stamp = document.getElementById("updated");
  function local(el) {
    var when = new Date(el.getAttribute("datetime"));
    if (!isNaN(when.getTime())) el.textContent = when.toLocaleString();
  }
  if (stamp) local(stamp);
  if (location.protocol === "file:" || !window.fetch || !window.JSON) return;
  var rows = document.getElementById("today-rows");
  var table = document.getElementById("today-rows-table");
  var none = document.getElementById("today-rows-none");
  var live = document.getElementById("live");
  var section = document.getElementById("today");
  if (!rows || !stamp || !section) return;
  var day = section.getAttribute("data-day");
  var cities = rows.getAttribute("data-cities") === "1";
  var shown = stamp.getAttribute("datetime");
  function get(name) {
    return fetch(name, { cache: "no-store" }).then(function (r) {
      if (!r.ok) throw new Error(name);
      return r.json();
    });
  }
  function count(v) {
    return typeof v === "number" && v > 0 ? String(Math.floor(v)) : "0";
  }
  function cell(tr, tag, text, label, cls) {
    var c = document.createElement(tag);
    c.textContent = text;
    if (label) c.setAttribute("data-label", label);
    if (cls) c.className = cls;
    if (tag === "th") c.setAttribute("scope", "row");
    tr.appendChild(c);
  }
  function fill(list) {
    var body = document.createElement("tbody");
    body.id = rows.id;
    body.setAttribute("data-cities", cities ? "1" : "0");
    list.forEach(function (c) {
      var tr = document.createElement("tr");
      var notes = [];
      if (c.new_user === true) notes.push("new user");
      if (c.dropped_carrier === true) notes.push("dropped");
      cell(tr, "td", String(c.node), "Node", "n");
      cell(tr, "th", String(c.name));
      if (cities) cell(tr, "td", String(c.city), "Calling from", "wide");
      cell(tr, "td", String(c.time), "Last call");
      cell(tr, "td", count(c.calls), "Calls", "n");
      cell(tr, "td", count(c.minutes), "Minutes", "n");
      cell(tr, "td", count(c.downloads), "Downloads", "n");
      cell(tr, "td", count(c.uploads), "Uploads", "n");
      cell(tr, "td", count(c.messages), "Messages", "n");
      cell(tr, "td", notes.join(", "), "Notes", "wide");
      body.appendChild(tr);
    });
    rows.parentNode.replaceChild(body, rows);
    rows = body;
    table.hidden = list.length === 0;
    if (none) none.hidden = list.length !== 0;
  }
  function poll() {
    get("stats.json").then(function (stats) {
      if (!stats || stats.updated_at === shown || typeof stats.updated_at !== "string") return;
      if (stats.today && stats.today.date !== day) {
        location.reload();
        return;
      }
      return get("today.json").then(function (list) {
        if (!Array.isArray(list)) return;
        fill(list);
        shown = stats.updated_at;
        stamp.setAttribute("datetime", shown);
        local(stamp);
        if (live) live.textContent = "The table follows new calls; reload for the screen and the charts.";
      });
    }).catch(function () {});
  }
  setInterval(poll, 15000);
  document.addEventListener("visibilitychange", function () {
    if (!document.hidden) poll();
  });
})();
)JS";

}  // namespace

// Also the href of each kept day's link on the index.
std::string DayPageName(platform::Date day) {
  return "day-" + dump::IsoDayText(day) + ".html";
}

std::string RenderIndexHtml(const WebOptions& o, const WebContent& c) {
  // 3rem is 48 px at the 16 px root. At a 1000 px window (1000-48)/48.5 ≈ 19.6 is capped to 16 px;
  // at 375 px it is about 6.7, raised to 12 px.
  std::string h =
      Head(c.title, "",
           preview::ScreenStyle(".screen") +
               // 80 columns of a monospace font are 48em wide: the screen fits a desk's width up
               // to 16 px and keeps 12 px on a phone, where its box scrolls sideways.
               ".screen pre{font-size:max(12px,min(16px,calc((100vw - 3rem) / 48.5)))}\n");
  // datetime holds the ISO time for kScript's local(); the text is what a reader without scripts
  // sees. The empty span "live" is where the script says the table follows new calls.
  h += "<p class=\"note\">Updated <time id=\"updated\" datetime=\"" + Esc(c.updatedAt) + "\">" +
       Esc(UpdatedText(c.updated, c.updatedAt)) + "</time> <span id=\"live\"></span></p>\n";
  // kScript compares this ISO day with stats.json's today.date and reloads the whole page when the
  // day has changed.
  h += "<section id=\"today\" data-day=\"" + dump::IsoDayText(c.today.day) +
       "\" aria-labelledby=\"today-h\">\n<h2 id=\"today-h\">Today's callers, " +
       Esc(DayText(c.today.day)) + "</h2>\n";
  // displayHtml is already an HTML fragment, so it goes in unescaped.
  h += "<div class=\"screen\" role=\"img\" aria-label=\"The callers screen as the BBS shows it; "
       "the same callers are listed in the table below\">\n" +
       c.displayHtml + "</div>\n";
  if (!c.displayNote.empty()) h += "<p class=\"note\">" + Esc(c.displayNote) + "</p>\n";
  std::string table = CallerTable(c.today, o, "Today's callers, earliest first", "today-rows");
  // The script rebuilds the rows with the cities when the table has them.
  const std::string body = "<tbody id=\"today-rows\"";
  // Adds data-cities right after the tbody's id, before its closing '>'. kScript copies the
  // attribute onto each tbody it builds, so later rebuilds keep it.
  if (const std::size_t at = table.find(body); at != std::string::npos) {
    table.insert(at + body.size(),
                 std::string(" data-cities=\"") + (o.noCities ? "0" : "1") + "\"");
  }
  h += table;
  h += "<h3>Today in numbers</h3>\n" + StatsBlock(c.today, "today");
  h += "</section>\n<section id=\"yesterday\" aria-labelledby=\"yesterday-h\">\n"
       "<h2 id=\"yesterday-h\">Yesterday's callers, " +
       Esc(DayText(c.yesterday.day)) + "</h2>\n";
  // An empty rowsId: yesterday's table gets no ids, and the script leaves it alone.
  h += CallerTable(c.yesterday, o, "Yesterday's callers, earliest first", "");
  h += "<h3>Yesterday in numbers</h3>\n" + StatsBlock(c.yesterday, "yesterday");
  h += "</section>\n<section id=\"last\" aria-labelledby=\"last-h\">\n"
       "<h2 id=\"last-h\">The last callers</h2>\n" +
       LastCallersTable(c.lastCallers, o) + "</section>\n";
  // The section appears only when some kept day has a page. Links follow keptDays' order, newest
  // first.
  if (!c.keptDays.empty()) {
    h += "<section id=\"days\" aria-labelledby=\"days-h\">\n<h2 id=\"days-h\">Kept days</h2>\n"
         "<ul class=\"days\">\n";
    for (platform::Date day : c.keptDays) {
      h += "<li><a href=\"" + DayPageName(day) + "\">" + Esc(DayText(day)) + "</a></li>\n";
    }
    h += "</ul>\n</section>\n";
  }
  // The script goes last in the body, so the elements it looks up by id already exist when it
  // runs.
  h += "</main>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return h;
}

std::string RenderDayPageHtml(const WebOptions& o, const std::string& title, const WebDay& d,
                              const std::string& stamp) {
  // Day pages carry the stamp in a meta element and have neither script nor BBS screen.
  std::string h = Head(title, "<meta name=\"kestrel-kept\" content=\"" + Esc(stamp) + "\">\n", "");
  h += "<p class=\"note\"><a href=\"index.html\">Today and yesterday</a></p>\n";
  h += "<section id=\"day\" aria-labelledby=\"day-h\">\n<h2 id=\"day-h\">Callers of " +
       Esc(DayText(d.day)) + "</h2>\n";
  h += CallerTable(d, o, "Callers of " + DayText(d.day) + ", earliest first", "");
  h += "<h3>The day in numbers</h3>\n" + StatsBlock(d, "day");
  h += "</section>\n</main>\n</body>\n</html>\n";
  return h;
}

// Finds the first kestrel-kept meta and returns its content up to the next double quote, still as
// written (escaped). Returns empty when the meta or its closing quote is missing.
std::string DayPageStamp(const std::string& html) {
  const std::string start = "<meta name=\"kestrel-kept\" content=\"";
  const std::size_t at = html.find(start);
  if (at == std::string::npos) return "";
  const std::size_t end = html.find('"', at + start.size());
  if (end == std::string::npos) return "";
  return html.substr(at + start.size(), end - at - start.size());
}

}  // namespace web
