/*
 * Reports on where a database stands: whether the data file's directory exists, whether an index
 * survives without its data file, and whether a rebuild's .BAK copy belongs to a running or an
 * interrupted rebuild. LookForRebuildCopy decides the last question by trying the network lock and
 * passes the outcome to JudgeRebuildCopy.
 */
#include "tools/dump/database_place.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/file_problem.h"
#include "platform/text_helpers.h"

namespace dump {

std::vector<std::string> MissingDatabaseDirectory(const std::string& databaseName) {
  const std::string dataFile = databaseName + ".DAT";
  const std::optional<std::string> path = platform::ToLinuxPath(dataFile);
  // A name with no Linux path, or a parent that is missing or not a directory, falls through to
  // the report; an empty parent stands for the current directory.
  if (path) {
    struct stat st {};
    const std::string dir = platform::ParentOfPath(*path);
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  std::vector<std::string> lines = {databaseName + ": its directory is not there"};
  for (std::string& line : platform::DescribeFileProblem(dataFile, 0)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

bool IndexWithoutDataFile(const std::string& databaseName) {
  return !platform::DosFileExists(databaseName + ".DAT") &&
         platform::DosFileExists(databaseName + ".IX");
}

RebuildCopy JudgeRebuildCopy(isam::Engine& engine, const std::string& name, bool network,
                             bool lockTaken, std::uint16_t lockClass) {
  RebuildCopy copy;
  // When there is no copy, the default RebuildCopy is returned unchanged.
  if (!engine.DbFileSetCopyExists(name)) return copy;
  const std::string file = name + ".BAK";
  if (!network) {
    copy.state = RebuildCopy::State::kUnknown;
    copy.text = file +
                " is there: a rebuild is at work, or one was interrupted and the next run "
                "restores it; without --network no lock tells which";
  } else if (lockTaken || lockClass != 2) {
    // Refused for another reason than a station's lock (a change left cut short): no station
    // is at work on the files either.
    copy.state = RebuildCopy::State::kInterrupted;
    copy.text = file +
                " is there while no station holds the lock: an interrupted rebuild: the next run "
                "restores it";
  } else {
    copy.state = RebuildCopy::State::kRunning;
    copy.text =
        file + " is there while a station holds the lock: a rebuild is at work: busy, try again";
  }
  return copy;
}

RebuildCopy LookForRebuildCopy(isam::Engine& engine, const std::string& name, bool network) {
  if (!network) return JudgeRebuildCopy(engine, name, false, false, 0);
  // A station holds the lock for moments; a rebuild holds it for the whole rebuild.
  constexpr int kTries = 50;
  for (int attempt = 1;; ++attempt) {
    engine.DbLockAll();
    // The loop retries only while the lock is refused with class 2, at most 50 tries 100 ms apart,
    // about 4.9 seconds of waiting; success or any other refusal stops it at once.
    if (engine.DbOk() || engine.DbErrorClass() != 2 || attempt == kTries) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool held = engine.DbOk();
  const RebuildCopy copy = JudgeRebuildCopy(engine, name, true, held, engine.DbErrorClass());
  // The lock is released only when this call took it, and only after the copy is judged, so the
  // verdict matches the lock's state.
  if (held) engine.DbUnlockAll();
  return copy;
}

}  // namespace dump
