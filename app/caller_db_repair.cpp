#include "app/caller_db_repair.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "app/caller_db_layout.h"
#include "app/caller_rec.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/crash_points.h"
#include "platform/dos_file.h"
#include "platform/file_problem.h"

namespace app {
namespace {

struct Candidate {
  std::int32_t record = 0;
  CallerImage image{};
  CallerRec rec;
};

// Newest first: the latest date and time, then the higher record number.
bool Newer(const Candidate& a, const Candidate& b) {
  if (a.rec.date != b.rec.date) return a.rec.date > b.rec.date;
  if (a.rec.time != b.rec.time) return a.rec.time > b.rec.time;
  return a.record > b.record;
}

// Appends the images to <database>.BAD and makes them durable before the slots are reused.
bool SaveLeftOut(const std::string& name, const std::vector<CallerImage>& images) {
  if (images.empty()) return true;
  platform::DosFile file;
  if (file.OpenAppend(name + ".BAD") != platform::kDosOk) {
    // Another user's link, a directory or a FIFO there: the run's error says so.
    console::SetErrorDetail(
        platform::DescribeFileProblem(name + ".BAD", platform::LastSystemError()));
    return false;
  }
  for (const CallerImage& image : images) {
    std::size_t put = 0;
    if (file.Write(image, put) != platform::kDosOk || put != image.size()) return false;
  }
  return file.Flush() == platform::kDosOk && file.Close() == platform::kDosOk;
}

// The records to keep, newest first; the others into `leftOut` with their reasons.
std::vector<Candidate> ChooseKept(std::vector<Candidate> inUse, RepairReport& report,
                                  std::vector<CallerImage>& leftOutImages) {
  std::sort(inUse.begin(), inUse.end(), Newer);
  std::map<std::string, std::int32_t> key1, key2;
  std::vector<Candidate> kept;
  for (Candidate& c : inUse) {
    const std::string k1(CallerKey(c.rec, kCallKey).view());
    const std::string k2(CallerKey(c.rec, kCallerKey).view());
    std::string reason;
    if (auto it = key1.find(k1); it != key1.end()) {
      reason = "same caller, date and time as record " + std::to_string(it->second);
    } else if (auto it2 = key2.find(k2); it2 != key2.end()) {
      reason = "same caller and node as the newer record " + std::to_string(it2->second);
    }
    if (!reason.empty()) {
      report.leftOut.push_back({c.record, reason});
      leftOutImages.push_back(c.image);
      continue;
    }
    key1.emplace(k1, c.record);
    key2.emplace(k2, c.record);
    kept.push_back(std::move(c));
  }
  return kept;
}

}  // namespace

bool RepairMends(std::int16_t openCode) {
  switch (openCode) {
    case isam::kDbErrInUseOrNoIndex:
    case isam::kDbErrShortRead:
    case isam::kDbErrRecordTooShort:
    case isam::kDbErrHeaderTooManyKeys:
    case isam::kDbErrPageSizeKeyLength:
    case isam::kDbErrPageSizeNotRows:
    case isam::kDbErrPageDamaged:
    case isam::kDbErrChainDamaged:
    case isam::kDbErrReplayFailed:
      return true;
    default:
      return false;
  }
}

RepairReport RepairCallerDb(const std::string& name, bool network) {
  RepairReport report;
  // The engine reads the in-use byte and the data file's date under the write lock and keeps
  // that date through the repair: read before the lock, another node's day could be taken
  // back; set after the release, another node could meet the repair's own date in between.
  isam::FileSet db;
  platform::PauseHereForTests("repair.before-lock");
  isam::DbOpenFileSetForRepair(db, name, kCallerRecordLength, kCallerKeyCount, CallerKeyDescs(),
                               network);
  if (!isam::DbOk()) {
    report.code = isam::DbErrorCode();
    return report;
  }
  report.wasInUse = isam::DbFileSetFoundInUse(db);
  // Ends the repair: closes the file set (publishing the new indexes; the data file keeps its
  // date).
  auto finish = [&](std::int16_t code) {
    isam::DbCloseFileSet(db);
    if (code == 0 && !isam::DbOk()) code = isam::DbErrorCode();
    if (db) {
      isam::DbUnlockAll();
      isam::DbCloseFileSet(db);
    }
    report.code = code;
    platform::PauseHereForTests("repair.after-release");
    return report;
  };

  bool restored = false;
  platform::FileStamp copyStamp;
  isam::DbRestoreFileSetCopy(db, restored, copyStamp);
  if (!isam::DbOk()) return finish(isam::DbErrorCode());
  if (restored) {
    report.restored = true;
    return finish(0);
  }

  report.slots = isam::DbUsedRecs(db);
  std::vector<Candidate> inUse;
  std::vector<std::int32_t> freed;
  std::vector<CallerImage> leftOutImages;
  for (std::int32_t r = 1; r <= report.slots; ++r) {
    Candidate c;
    c.record = r;
    isam::DbGetRec(db, r, c.image, true);
    if (!isam::DbOk()) return finish(isam::DbErrorCode());
    if (c.image[0] != 0 || c.image[1] != 0 || c.image[2] != 0 || c.image[3] != 0) {
      ++report.free;
      freed.push_back(r);
      continue;
    }
    if (!DecodeCaller(c.image, c.rec)) {
      report.leftOut.push_back({r, "a text longer than its field"});
      leftOutImages.push_back(c.image);
      freed.push_back(r);
      continue;
    }
    inUse.push_back(std::move(c));
  }
  std::vector<Candidate> kept = ChooseKept(std::move(inUse), report, leftOutImages);
  for (const RepairReport::LeftOut& l : report.leftOut) {
    if (std::find(freed.begin(), freed.end(), l.record) == freed.end()) freed.push_back(l.record);
  }
  if (!SaveLeftOut(name, leftOutImages)) return finish(isam::kDbErrDos);
  report.savedLeftOut = !leftOutImages.empty();

  // Highest first, so that the chain hands out the lowest free slot first.
  std::sort(freed.begin(), freed.end(), std::greater<>());
  for (std::int32_t r : freed) {
    isam::DbDeleteRec(db, r);
    if (!isam::DbOk()) return finish(isam::DbErrorCode());
  }
  std::sort(kept.begin(), kept.end(),
            [](const Candidate& a, const Candidate& b) { return a.record < b.record; });
  for (Candidate& c : kept) {
    if (!ClampTallies(c.rec)) continue;
    isam::DbPutRec(db, c.record, EncodeCaller(c.rec), false);
    if (!isam::DbOk()) return finish(isam::DbErrorCode());
    report.clamped.push_back(c.record);
  }
  for (const Candidate& c : kept) {
    for (std::uint16_t k = 1; k <= kCallerKeyCount; ++k) {
      isam::DbAddKey(db, k, c.record, CallerKey(c.rec, k).view());
      if (!isam::DbOk()) return finish(isam::DbErrorCode());
    }
  }
  report.kept = static_cast<std::int32_t>(kept.size());
  return finish(0);
}

}  // namespace app
