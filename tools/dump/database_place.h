#pragma once
// What the tools find where a callers database should be, before and beside reading it: its
// directory (a missing or unmapped one is not an empty day), an index without its data file,
// and the copy of the old files that a rebuild keeps while it works (<name>.BAK).
#include <cstdint>
#include <string>
#include <vector>

#include "isam/isam.h"

namespace dump {

// Empty when the directory of `databaseName` (DOS form or Linux path) is there. Otherwise the
// lines that say why not: the name, the Linux path it stands for and what is missing there, and
// a drive letter no KESTREL_DRIVE_ variable maps.
std::vector<std::string> MissingDatabaseDirectory(const std::string& databaseName);

// True when the index file is there but the data file is not: damage (the records went with
// the data file), not a database that was never made.
bool IndexWithoutDataFile(const std::string& databaseName);

// The rebuild's copy of the old files and what it means for a reader.
struct RebuildCopy {
  enum class State {
    kNone,         // no copy: the files hold one whole day
    kInterrupted,  // a rebuild was cut short: the next run puts the old files back
    kRunning,      // a station holds the write lock and is rebuilding: busy, try again
    kUnknown,      // no locks are taken (no network kind): either of the two above
  } state = State::kNone;
  std::string text;  // what the tools say of it
};

// What a copy of the database `name` found now means. `lockTaken`: this program's DbLockAll
// just before succeeded (it holds the lock); otherwise `lockClass` is that call's error class
// (2: another station holds the lock).
RebuildCopy JudgeRebuildCopy(isam::Engine& engine, const std::string& name, bool network,
                             bool lockTaken, std::uint16_t lockClass);

// Looks for the copy of the database `name`, open in the engine. With `network` the lock is taken
// for the look (retried while a station holds it for a moment): a copy seen under it belongs
// to a rebuild that was cut short, a copy seen while a station keeps the lock to a rebuild at
// work. The lock is given back before it returns.
RebuildCopy LookForRebuildCopy(isam::Engine& engine, const std::string& name, bool network);

}  // namespace dump
