#pragma once
// The kept days as data: one kept day's callers in the export format of today's, and the list
// of the kept days with their numbers of callers and calls.
#include <string>
#include <vector>

#include "platform/dates.h"
#include "tools/dump/caller_export.h"

namespace dump {

// "2026-12-12" as a day number; false when it is not a real date.
bool ParseIsoDay(const std::string& text, platform::Date& day);

// A database name (directory and base name, DOS form or Linux path) split in two: the
// directory with its separator, and the base name.
void SplitDatabaseName(const std::string& name, std::string& directory, std::string& base);

struct KeptDaySummary {
  platform::Date day = 0;
  std::string file;     // the kept file's name
  int callers = 0;      // records
  long calls = 0;       // the records' calls added up
  std::string problem;  // the file cannot be read; the numbers are then not known
};

// Every kept day of the database, oldest first.
std::vector<KeptDaySummary> SummariseKeptDays(const std::string& databaseName);
std::string ExportKeptDays(const std::vector<KeptDaySummary>& days, Format format);

// kestrel-check --dump --day: writes the kept day's callers to standard output. Returns the
// exit code: 0 written, 1 the kept file is damaged, 2 no such kept day.
int DumpKeptDay(const std::string& databaseName, platform::Date day, Format format);
// kestrel-check --days: 0 listed, 1 some kept file is damaged (still listed, with its problem).
int ListKeptDays(const std::string& databaseName, Format format);

}  // namespace dump
