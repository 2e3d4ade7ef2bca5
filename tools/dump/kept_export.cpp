/*
 * Reads the kept-day files beside a callers database and writes them to standard output as JSON or
 * CSV, returning the tool's exit code. SplitDatabaseName turns the database name into the
 * directory and base name that the app's kept-day calls take. SummariseKeptDays reads each listed
 * day into counts or a problem text, and ExportKeptDays renders those summaries. DumpKeptDay and
 * ListKeptDays are the command entries.
 */
#include "tools/dump/kept_export.h"

#include <cstdio>

#include "app/kept_days.h"

namespace dump {
namespace {

// The flush is checked as well, so a write that fails only when buffered output reaches the device
// is still reported; callers then return 1.
bool WriteOut(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kestrel-check: cannot write to standard output\n");
    return false;
  }
  return true;
}

}  // namespace

bool ParseIsoDay(const std::string& text, platform::Date& day) {
  // The shape and digits are checked first, so each std::stoi below sees only digits and cannot
  // throw.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int dom = std::stoi(text.substr(8, 2));
  if (year < 1600 || month < 1 || month > 12 || dom < 1 || dom > 31) return false;
  // The round trip rejects a day that passes the range test but does not come back as the same
  // day, month and year, such as the 31st of a 30-day month.
  day = platform::DateFromDMY(dom, month, year);
  int d = 0, m = 0, y = 0;
  platform::DateToDMY(day, d, m, y);
  return d == dom && m == month && y == year;
}

void SplitDatabaseName(const std::string& name, std::string& directory, std::string& base) {
  // "C:\WC30\KESTREL" gives "C:\WC30\" and "KESTREL"; "C:KESTREL" cuts at the colon; a name with
  // no separator leaves the directory empty.
  const std::size_t cut = name.find_last_of("\\/:");
  directory = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  base = cut == std::string::npos ? name : name.substr(cut + 1);
}

std::vector<KeptDaySummary> SummariseKeptDays(const std::string& databaseName) {
  std::string directory, base;
  SplitDatabaseName(databaseName, directory, base);
  std::vector<KeptDaySummary> out;
  for (platform::Date day : app::ListKeptDays(directory.empty() ? "." : directory, base)) {
    KeptDaySummary s;
    s.day = day;
    s.file = app::KeptDayFileName(base, day);
    app::KeptDay kept;
    if (app::ReadKeptDay(directory, base, day, kept, s.problem) == app::KeptDayRead::kRead) {
      s.callers = static_cast<int>(kept.callers.size());
      for (const app::CallerRec& rec : kept.callers) s.calls += rec.calls;
    } else if (s.problem.empty()) {
      s.problem = s.file + " went away while it was read";
    }
    out.push_back(s);
  }
  return out;
}

std::string ExportKeptDays(const std::vector<KeptDaySummary>& days, Format format) {
  if (format == Format::kJson) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const KeptDaySummary& s : days) {
      nlohmann::ordered_json day;
      day["date"] = IsoDayText(s.day);
      day["file"] = s.file;
      // Counts are written only when known; a damaged day gets null counts and its problem.
      if (s.problem.empty()) {
        day["callers"] = s.callers;
        day["calls"] = s.calls;
      } else {
        day["callers"] = nullptr;
        day["calls"] = nullptr;
        day["problem"] = s.problem;
      }
      all.push_back(day);
    }
    return all.dump(2) + "\n";
  }
  std::string csv = "date,file,callers,calls,problem\r\n";
  for (const KeptDaySummary& s : days) {
    csv += IsoDayText(s.day) + "," + CsvQuoted(s.file) + ",";
    // With a problem the callers and calls fields stay empty, so every row keeps five fields, as
    // in "2026-12-12,file,,,problem".
    if (s.problem.empty())
      csv += std::to_string(s.callers) + "," + std::to_string(s.calls);
    else
      csv += ",";
    csv += "," + CsvQuoted(s.problem) + "\r\n";
  }
  return csv;
}

int DumpKeptDay(const std::string& databaseName, platform::Date day, Format format) {
  std::string directory, base;
  SplitDatabaseName(databaseName, directory, base);
  app::KeptDay kept;
  std::string problem;
  // A missing kept day returns 2, a damaged one 1, and only a full read is written.
  switch (app::ReadKeptDay(directory, base, day, kept, problem)) {
    case app::KeptDayRead::kMissing:
      std::fprintf(stderr, "kestrel-check: no callers are kept for %s (%s%s is not there)\n",
                   IsoDayText(day).c_str(), directory.c_str(),
                   app::KeptDayFileName(base, day).c_str());
      return 2;
    case app::KeptDayRead::kDamaged:
      std::fprintf(stderr, "kestrel-check: the kept day cannot be dumped: %s\n", problem.c_str());
      return 1;
    case app::KeptDayRead::kRead:
      break;
  }
  return WriteOut(ExportCallers(kept.callers, format)) ? 0 : 1;
}

int ListKeptDays(const std::string& databaseName, Format format) {
  const std::vector<KeptDaySummary> days = SummariseKeptDays(databaseName);
  // Damaged days are still listed; the exit code is decided after the list is written.
  if (!WriteOut(ExportKeptDays(days, format))) return 1;
  for (const KeptDaySummary& s : days) {
    if (!s.problem.empty()) return 1;
  }
  return 0;
}

}  // namespace dump
