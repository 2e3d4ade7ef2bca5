/*
 * Turns caller records into JSON or CSV text. CallerJson builds one ordered object per record,
 * converting code page 437 texts to UTF-8 and dates and times into ISO text or null. ExportCallers
 * either dumps the array of those objects or lays them out as CSV rows in the order of
 * CallerFieldNames. CSV values are taken from the same objects, so both formats carry identical
 * fields.
 */
#include "tools/dump/caller_export.h"

#include <cstdio>

#include "platform/dates.h"
#include "platform/text_helpers.h"

namespace dump {
namespace {

std::string Utf8(std::string_view cp437) {
  return platform::Cp437ToUtf8(cp437);
}

// Day numbers count from 1 January 1600; anything before it, or past 9999, is not a date the
// program ever stores.
nlohmann::ordered_json IsoDate(platform::Date date) {
  if (date < 0) return nullptr;
  int day = 0, month = 0, year = 0;
  platform::DateToDMY(date, day, month, year);
  // The round trip through DateFromDMY drops day numbers whose converted day does not convert back
  // to the same number.
  if (year < 1600 || year > 9999 || platform::DateFromDMY(day, month, year) != date) return nullptr;
  return IsoDayText(date);
}

nlohmann::ordered_json IsoTime(platform::Time time) {
  // Seconds since midnight run from 0 to 86399; for example, 45296 gives 12 hours and 34 minutes,
  // "12:34".
  if (time < 0 || time >= 24 * 60 * 60) return nullptr;
  char text[9];
  // The minute: the seconds of a stored time only tell calls of one minute apart.
  std::snprintf(text, sizeof text, "%02d:%02d", time / 3600, time / 60 % 60);
  return text;
}

// A CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string CsvField(const nlohmann::ordered_json& value) {
  std::string text;
  // Nulls become empty fields; numbers and booleans go through dump, so true is written as true
  // and 42 as 42, unquoted.
  if (value.is_null()) return text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else {
    text = value.dump();
  }
  return CsvQuoted(text);
}

}  // namespace

std::string IsoDayText(platform::Date day) {
  int d = 0, m = 0, y = 0;
  platform::DateToDMY(day, d, m, y);
  char text[16];
  // The modulo caps each part's width, so the text fits the 16-byte buffer whatever DateToDMY
  // returns.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y % 10000, m % 100, d % 100);
  return text;
}

std::string CsvQuoted(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Each quote is written twice, so a"b becomes "a""b" once wrapped.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

const std::vector<std::string>& CallerFieldNames() {
  static const std::vector<std::string> kNames = {
      "name",  "city",    "level",     "speed",   "node",     "date",     "time",
      "calls", "minutes", "downloads", "uploads", "messages", "new_user", "dropped_carrier"};
  return kNames;
}

nlohmann::ordered_json CallerJson(const app::CallerRec& rec) {
  nlohmann::ordered_json caller;
  caller["name"] = Utf8(rec.name.view());
  caller["city"] = Utf8(rec.city.view());
  caller["level"] = Utf8(rec.level.view());
  caller["speed"] = Utf8(rec.speed.view());
  caller["node"] = rec.node;
  caller["date"] = IsoDate(rec.date);
  caller["time"] = IsoTime(rec.time);
  caller["calls"] = rec.calls;
  caller["minutes"] = rec.minutes;
  caller["downloads"] = rec.downloads;
  caller["uploads"] = rec.uploads;
  caller["messages"] = rec.messages;
  caller["new_user"] = rec.newUser;
  caller["dropped_carrier"] = rec.droppedCarrier;
  return caller;
}

std::string ExportCallers(const std::vector<app::CallerRec>& callers, Format format) {
  if (format == Format::kJson) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const app::CallerRec& rec : callers) all.push_back(CallerJson(rec));
    // The JSON is indented by two spaces; an empty list gives "[]" and the line end.
    return all.dump(2) + "\n";
  }
  // RFC 4180: CR LF after every record, the header row included.
  std::string csv;
  const std::vector<std::string>& names = CallerFieldNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) csv += ',';
    csv += names[i];
  }
  csv += "\r\n";
  for (const app::CallerRec& rec : callers) {
    const nlohmann::ordered_json caller = CallerJson(rec);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) csv += ',';
      // CallerJson sets every name in CallerFieldNames, so each lookup finds its member; an empty
      // list yields only the header row.
      csv += CsvField(caller[names[i]]);
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace dump
