/*
 * Builds the web directory's files from the callers database, the kept days and the nodes'
 * activity logs. WriteWebDirectory calls GatherWebContent, which reads the database under one lock
 * (ReadDatabase), decides from the database's own date whether it fills today or yesterday, falls
 * back to the kept file for yesterday, and computes each day's statistics. It then writes one page
 * per kept day (WriteDayPages), skipping a page whose stamp shows nothing changed, and finally the
 * JSON files and the index. The first failure sets `problem` and returns false, and no file after
 * it is written.
 */
#include "tools/web/web_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/caller_selection.h"
#include "app/display_file.h"
#include "app/kept_days.h"
#include "app/run_state.h"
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
#include "tools/web/web_page.h"

namespace web {
namespace {

std::string Num(long v) {
  return std::to_string(v);
}

std::string DayText(platform::Date day) {
  return platform::DateToText("mm/dd/yy", day);
}

// Repeats an engine step while a node holds the lock it needs (a node holds it for moments).
template <typename Step>
void WhileLocked(isam::Engine& engine, Step step) {
  // Up to 50 tries 100 ms apart, about five seconds in all. It stops at the first success or at
  // any error whose class is not 2, which it treats as another node holding the lock. After the
  // last try the engine keeps that try's error, so the caller's DbOk check still sees the failure.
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
  // Cleared first, so a false return or a fresh install leaves no callers and day 0.
  callers.clear();
  day = 0;
  // Without the data file, three cases are told apart: a missing directory, a lost data file
  // beside its index, or a fresh install.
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
    // A fresh install: day 0 matches neither today nor yesterday, so GatherWebContent takes both
    // days from kept files or shows none.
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
  // The last argument asks for network mode whenever a net kind other than none is configured.
  WhileLocked(engine, [&] {
    engine.DbOpenFileSet(db, options.database, true, false, false,
                         options.netKind != isam::kNetKindNone);
  });
  bool ok = engine.DbOk();
  if (!ok)
    problem = options.database + " cannot be opened (code " + Num(engine.DbErrorCode()) + ")";
  // Records whether DbUnlockAll is owed at the end.
  bool locked = false;
  if (ok) {
    WhileLocked(engine, [&] { engine.DbLockAll(); });
    locked = engine.DbOk();
    // Taken right after the lock attempt, before JudgeRebuildCopy makes further engine calls.
    const std::int16_t lockCode = engine.DbErrorCode();
    // A rebuild's copy of the old files: the files hold part of a day, or are being rebuilt.
    const dump::RebuildCopy copy =
        dump::JudgeRebuildCopy(engine, options.database, options.netKind != isam::kNetKindNone,
                               locked, isam::ErrorClassOf(lockCode));
    // A rebuild's copy is reported ahead of a plain busy lock, so the message names the real
    // cause.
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
  // Releases only what was taken: the lock if it was granted, the file set if it opened.
  if (locked) engine.DbUnlockAll();
  if (db) engine.DbCloseFileSet(db);
  engine.DbExitEngine();
  return ok;
}

// Returns copies in the input's order, keeping only records the filter shows. With noCities set,
// the copy's city is blanked and the input is left as it was.
std::vector<app::CallerRec> Shown(const std::vector<app::CallerRec>& all, const WebOptions& o) {
  std::vector<app::CallerRec> shown;
  for (app::CallerRec rec : all) {
    if (!o.filter.Shows(rec)) continue;
    if (o.noCities) rec.city = "";
    shown.push_back(rec);
  }
  return shown;
}

// The screen the BBS shows: the display file named, or one composed from the callers. The
// caller is never asked to press a key on the page: its pause rows are left out.
std::string ScreenHtml(const WebOptions& o, const std::string& title, const WebDay& today,
                       std::string& name) {
  std::string bytes;
  // With cities hidden, a named display file is skipped, because its bytes cannot be blanked; the
  // screen is then composed from the callers whose cities are already empty.
  if (!o.display.empty() && !o.noCities) {
    if (platform::ReadWholeFile(o.display, bytes, preview::kMaxDisplayFileSize + 1) !=
            platform::kDosOk ||
        !preview::DisplayFileProblem(bytes).empty()) {
      // An unreadable file, or one that DisplayFileProblem objects to, falls back to the composed
      // screen.
      bytes.clear();
    } else {
      const std::size_t cut = o.display.find_last_of("\\/:");
      // Keeps the part after the last \, / or :, so "C:\BBS\LAST.ANS" gives "LAST.ANS".
      name = cut == std::string::npos ? o.display : o.display.substr(cut + 1);
    }
  }
  if (bytes.empty()) {
    app::BulletinComposer composer(
        app::BulletinSettings{title, today.day, o.filter.onlyNode == 0 ? 1 : o.filter.onlyNode,
                              false, false, o.filter.onlyNode != 0, o.filter.excludedLevel, false,
                              false, nullptr, 0, "", false, false});
    composer.Begin();
    for (const app::CallerRec& rec : today.callers) composer.AddCaller(rec);
    composer.Finish();
    bytes = composer.Bytes();
  }
  std::vector<preview::Row> rows = preview::ParseDisplayFile(bytes);
  std::erase_if(rows, [](const preview::Row& row) { return row.kind == preview::RowKind::kPause; });
  return preview::RenderHtmlScreen(rows);
}

// Every node that has a log among those read or a record of the day (left out or not) has a
// bar, 0 included; with --node, only that node.
void AddNodesWithoutCalls(DayStats& stats, const std::vector<app::CallerRec>& records,
                          const std::vector<int>& logsRead, const CallerFilter& filter) {
  // try_emplace adds a zero only for a node not yet counted. Existing counts stay, and a node
  // listed twice is harmless.
  const auto add = [&](int node) {
    if (filter.onlyNode == 0 || node == filter.onlyNode) stats.callsPerNode.try_emplace(node, 0);
  };
  for (int node : logsRead) add(node);
  for (const app::CallerRec& rec : records) add(rec.node);
}

// FNV-1a of the options that change a kept day's page: a page made with others is made again.
std::string OptionsFingerprint(const WebOptions& o, const std::string& title) {
  // The 64-bit FNV-1a offset basis and prime. The hashed text joins the excluded level, the node,
  // the no-cities flag and the title with newlines, so a change to any of them changes the hash.
  std::uint64_t h = 1469598103934665603ULL;
  const std::string text = o.filter.excludedLevel + '\n' + std::to_string(o.filter.onlyNode) +
                           '\n' + (o.noCities ? "1" : "0") + '\n' + title;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  char hex[20];
  // Always 16 hex digits.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// The kept days' pages: one per kept day, written when its kept file (size, time of change)
// or the options changed since the page was made; a page whose day is no longer kept is
// removed. `days` gets the kept days, newest first. A kept file that cannot be read leaves
// its old page (or none) and is skipped.
bool WriteDayPages(const WebOptions& o, const std::string& title, const std::string& dir,
                   std::vector<platform::Date>& days, std::string& problem) {
  std::string directory, base;
  dump::SplitDatabaseName(o.database, directory, base);
  std::vector<platform::Date> kept = app::ListKeptDays(directory, base);
  // Newest first, as `days` is meant to be.
  std::sort(kept.rbegin(), kept.rend());
  days.clear();
  const std::string options = OptionsFingerprint(o, title);
  for (platform::Date day : kept) {
    const std::optional<std::string> file =
        platform::ToLinuxPath(directory + app::KeptDayFileName(base, day));
    struct stat st {};
    // A kept day whose path cannot be mapped or stat'ed is skipped and not listed.
    if (!file || stat(file->c_str(), &st) != 0) continue;
    char stamp[160];
    // The stamp joins the kept file's name, its size, its change time to the nanosecond and the
    // options' hash. Any difference makes the page be written again.
    std::snprintf(stamp, sizeof stamp, "%s %lld %lld.%09ld %s",
                  app::KeptDayFileName(base, day).c_str(), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, options.c_str());
    const std::string page = dir + DayPageName(day);
    // Only the first 4096 bytes of the old page are read, and DayPageStamp finds the stamp in
    // them. A missing page reads as empty, never matches, and is therefore written.
    std::string old(4096, '\0');
    std::ifstream in(page, std::ios::binary);
    old.resize(in ? static_cast<std::size_t>(in.read(old.data(), 4096).gcount()) : 0);
    // Unchanged: the page is kept as it is and the day is still listed.
    if (DayPageStamp(old) == stamp) {
      days.push_back(day);
      continue;
    }
    app::KeptDay keptDay;
    std::string why;
    // A kept file that cannot be read is not listed in `days`.
    if (app::ReadKeptDay(directory, base, day, keptDay, why) != app::KeptDayRead::kRead) continue;
    WebDay d;
    d.day = day;
    d.known = true;
    d.source = "kept day";
    d.callers = Shown(keptDay.callers, o);
    // Statistics come from the shown callers alone; kept days are given no log calls.
    d.stats = ComputeStats(d.callers, {}, day, o.filter, false);
    // All kept records are passed, not just the shown ones, so a node whose callers were all
    // filtered out still gets its bar.
    AddNodesWithoutCalls(d.stats, keptDay.callers, {}, o.filter);
    // Clears leftover temporary files older than kStaleTempSeconds before writing.
    platform::RemoveStaleWholeFileTemps(page, app::kStaleTempSeconds);
    const platform::WholeFileResult r =
        platform::WriteFileWhole(page, RenderDayPageHtml(o, title, d, stamp));
    // A failed write ends the whole run: later days are not written and the removal below does not
    // run.
    if (!r.Ok()) {
      problem = page + ": " + r.Reason();
      return false;
    }
    days.push_back(day);
  }
  // The pages of days no longer kept.
  std::error_code ec;
  // With `ec`, an unreadable directory gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    platform::Date day = 0;
    // Expects "day-" plus a 10-character ISO date plus ".html": 4 + 10 + 5 = 19 characters.
    if (name.size() != 19 || !name.starts_with("day-") || !name.ends_with(".html") ||
        !dump::ParseIsoDay(name.substr(4, 10), day)) {
      continue;
    }
    if (std::find(days.begin(), days.end(), day) == days.end()) {
      // A failed removal is ignored through `ec`.
      std::filesystem::remove(entry.path(), ec);
    }
  }
  return true;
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
  // JSON object keys are strings, so node 3 becomes "3".
  for (const auto& [node, n] : s.callsPerNode) nodes[std::to_string(node)] = n;
  j["calls_per_node"] = nodes;
  // A negative busiest hour means there is none, and it is written as null.
  j["busiest_hour"] = s.busiestHour >= 0 ? nlohmann::ordered_json(s.busiestHour) : nullptr;
  j["busiest_node"] = s.busiestNode >= 0 ? nlohmann::ordered_json(s.busiestNode) : nullptr;
  j["per_call_figures_from_logs"] = s.perCallFromLogs;
  return j;
}

}  // namespace

std::string BbsNameFromMakewild(const std::string& masterPath) {
  std::string dir = masterPath;
  // Adds a separator, so "C:\BBS" reads "C:\BBS\MAKEWILD.DAT".
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  std::string bytes;
  // Reads only one record's size; a shorter file, or a read error, gives an empty name.
  if (platform::ReadWholeFile(dir + "MAKEWILD.DAT", bytes, app::HostConfigRecord::kSize) !=
          platform::kDosOk ||
      bytes.size() < app::HostConfigRecord::kSize) {
    return "";
  }
  app::HostConfigRecord host;
  std::copy(bytes.begin(), bytes.begin() + app::HostConfigRecord::kSize, host.bytes.begin());
  std::string name = host.BbsName();
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

std::string IsoLocalTime(const platform::LocalDateTime& t) {
  std::tm tm = platform::ToLocalTm(t);
  long offset = 0;
  // mktime normalises the struct and fills tm_gmtoff. If it fails, the offset stays 0 and prints
  // as +00:00.
  if (mktime(&tm) != static_cast<std::time_t>(-1)) offset = tm.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  // For an offset of -18000 seconds this gives '-' and then 05:00.
  offset = offset < 0 ? -offset : offset;
  char text[40];
  // The modulos keep each field within its width, so the text always fits the buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.year % 10000,
                t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100, sign,
                offset / 3600 % 100, offset / 60 % 60);
  return text;
}

bool GatherWebContent(const WebOptions& options, WebContent& content, std::string& problem) {
  content = WebContent{};
  // Read once here, and used only for updatedAt.
  const platform::LocalDateTime now = platform::TheClock().Now();
  const platform::Date today = platform::Today();
  std::vector<app::CallerRec> db;
  platform::Date dbDay = 0;
  if (!ReadDatabase(options, db, dbDay, problem)) return false;
  const std::vector<app::CallerRec> noRecords;
  const std::vector<app::CallerRec>* todayRecords = &noRecords;
  const std::vector<app::CallerRec>* yesterdayRecords = &noRecords;
  content.today.day = today;
  content.yesterday.day = today - 1;
  content.today.source = content.yesterday.source = "none";
  // The database fills today or yesterday only when its date is one of them; an older database
  // fills neither.
  if (dbDay == today) {
    content.today.known = true;
    content.today.source = "database";
    content.today.callers = Shown(db, options);
    todayRecords = &db;
  } else if (dbDay == today - 1) {
    // No run since midnight: the database still holds the day before.
    content.yesterday.known = true;
    content.yesterday.source = "database";
    content.yesterday.callers = Shown(db, options);
    yesterdayRecords = &db;
  }
  {
    // The last callers across the days: the bulletins' own choice of callers.
    std::string directory, base;
    dump::SplitDatabaseName(options.database, directory, base);
    app::CallerFilter filter;
    filter.excludedLevel = options.filter.excludedLevel;
    filter.nodeOnly = options.filter.onlyNode != 0;
    filter.node = options.filter.onlyNode;
    // A database with no day, or with a day later than today, contributes no records, and today +
    // 1 is passed as the kept days' bound.
    const bool current = dbDay != 0 && dbDay <= today;
    content.lastCallers =
        app::ChooseLastCallers(current ? db : noRecords,
                               app::KeptDaysOf(directory, base, current ? dbDay : today + 1),
                               kLastCallersShown, true, filter)
            .callers;
  }
  app::KeptDay kept;
  // The kept file is consulted only when the database did not already supply yesterday.
  if (!content.yesterday.known) {
    std::string directory, base, why;
    dump::SplitDatabaseName(options.database, directory, base);
    if (app::ReadKeptDay(directory, base, today - 1, kept, why) == app::KeptDayRead::kRead) {
      content.yesterday.known = true;
      content.yesterday.source = "kept day";
      content.yesterday.callers = Shown(kept.callers, options);
      yesterdayRecords = &kept.callers;
    }
  }
  std::vector<LoggedCall> calls;
  // ReadLoggedCalls fills logsRead with the nodes whose logs it read.
  if (!options.logs.empty()) calls = ReadLoggedCalls(options.logs, today - 1, content.logsRead);
  // Per-call figures come from the logs only if at least one log was actually read.
  const bool fromLogs = !content.logsRead.empty();
  for (WebDay* d : {&content.today, &content.yesterday}) {
    d->stats = app::StatsOfDay(d->callers, calls, d->day, options.filter, fromLogs);
  }
  // The unfiltered records are passed, for the same reason as in WriteDayPages.
  AddNodesWithoutCalls(content.today.stats, *todayRecords, content.logsRead, options.filter);
  AddNodesWithoutCalls(content.yesterday.stats, *yesterdayRecords, content.logsRead,
                       options.filter);
  // The title comes from the option first, then from MAKEWILD.DAT in the logs directory, and
  // otherwise is kUntitled. The page's copy is converted to UTF-8.
  content.title = !options.title.empty()  ? platform::Cp437ToUtf8(options.title)
                  : !options.logs.empty() ? platform::Cp437ToUtf8(BbsNameFromMakewild(options.logs))
                                          : std::string();
  if (content.title.empty()) content.title = kUntitled;
  // The composed screen heads with the BBS's name as a display file does (code page 437).
  const std::string screenTitle = !options.title.empty()  ? options.title
                                  : !options.logs.empty() ? BbsNameFromMakewild(options.logs)
                                                          : std::string();
  content.displayHtml = ScreenHtml(options, screenTitle, content.today, content.displayName);
  // The display file is the node's: it leaves out what the node's own switches leave out.
  if (!content.displayName.empty() &&
      (!options.filter.excludedLevel.empty() || options.filter.onlyNode != 0)) {
    std::string given;
    if (!options.filter.excludedLevel.empty()) given = "--exclude " + options.filter.excludedLevel;
    if (options.filter.onlyNode != 0) {
      given += (given.empty() ? "" : " and ") + std::string("--node ") +
               std::to_string(options.filter.onlyNode);
    }
    content.displayNote = "The screen is " + content.displayName +
                          " as the node wrote it: it leaves out the callers the node's own /E "
                          "and /N- leave out, and ignores " +
                          given + "; the table and the figures follow " + given + ".";
  }
  // A second clock read: this human-readable text can differ by a moment from updatedAt.
  content.updated = DayText(today) + " " + platform::TimeToText("hh:mm", platform::CurrentTime());
  content.updatedAt = IsoLocalTime(now);
  return true;
}

// Exports the shown callers; the options go unused.
std::string RenderDayJson(const WebOptions&, const WebDay& day) {
  return dump::ExportCallers(day.callers, dump::Format::kJson);
}

std::string RenderStatsJson(const WebContent& c) {
  nlohmann::ordered_json j;
  j["updated"] = c.updated;
  j["updated_at"] = c.updatedAt;
  j["today"] = StatsJson(c.today);
  j["yesterday"] = StatsJson(c.yesterday);
  // Indented by two spaces, with a closing newline.
  return j.dump(2) + "\n";
}

bool WriteWebDirectory(const WebOptions& options, std::string& problem) {
  WebContent content;
  if (!GatherWebContent(options, content, problem)) return false;
  std::string dir = options.outDir;
  // Ensures a trailing separator so that file names can be appended.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  // Day pages are written first so that content.keptDays is filled before the index is rendered.
  if (!WriteDayPages(options, content.title, dir, content.keptDays, problem)) return false;
  // All four files are rendered before any is written. They are then written in this order, and a
  // failure leaves the ones before it in place.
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
