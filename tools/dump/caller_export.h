#pragma once
// The day's callers as data for other programs: a JSON array of objects or CSV with a header
// row (RFC 4180 quoting), every field of the caller record, texts in UTF-8.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/caller_rec.h"
#include "platform/dates.h"

namespace dump {

enum class Format { kJson, kCsv };

// The fields in the order of the CSV columns and of the JSON objects' members.
const std::vector<std::string>& CallerFieldNames();

// One caller: texts converted from code page 437; "date" (YYYY-MM-DD) and "time" (HH:MM)
// null where the record holds no valid one; booleans for "new_user" and "dropped_carrier".
nlohmann::ordered_json CallerJson(const app::CallerRec& rec);

// A day number as "2026-12-12".
std::string IsoDayText(platform::Date day);
// A CSV field: quoted when it holds a comma, a quote or a line break, quotes doubled.
std::string CsvQuoted(const std::string& text);

// The whole export, ending in a line end.
std::string ExportCallers(const std::vector<app::CallerRec>& callers, Format format);

}  // namespace dump
