#include "isam/data_file_date.h"

#include <algorithm>

#include "isam/consistency_guard.h"
#include "isam/engine_state.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/dos_file.h"

namespace isam {

platform::LocalDateTime MomentOfDay(std::int32_t day) {
  const platform::LocalDateTime now = platform::TheClock().Now();
  const platform::Date today = platform::DateFromDMY(now.day, now.month, now.year);
  if (today == day) return now;
  platform::LocalDateTime moment;
  platform::DateToDMY(day, moment.day, moment.month, moment.year);
  if (today > day) {
    moment.hour = 23;
    moment.minute = 59;
    moment.second = 59;
  }
  return moment;
}

int FileDay(DbFile& file, std::int32_t& day) {
  platform::FileStamp stamp;
  if (int err = FsGetStamp(file, stamp)) return err;
  platform::FileDate date;
  if (!platform::LocalDateOfStamp(stamp, date)) return kDbErrDos;
  day = platform::DateFromDMY(date.day, date.month, date.year);
  return 0;
}

int DateFileOnDay(DbFile& file, std::int32_t day) {
  std::int32_t fileDay = 0;
  if (FileDay(file, fileDay) == 0 && fileDay == day) return 0;
  return FsSetModifiedTime(file, MomentOfDay(day));
}

void KeepDataFileOnDay(FileSetImpl& f) {
  if (!f.data.IsOpen()) return;
  if (f.keptStamp) {
    // A repair keeps the day the database held; the writes it made must not move it.
    if (!f.data.written) return;
    f.data.written = false;
    (void)FsSetStamp(f.data, *f.keptStamp);
    return;
  }
  if (f.day <= 0 || !f.data.written) return;
  f.data.written = false;
  // The date is a courtesy to backup tools: a file it could not be set on is still sound.
  (void)DateFileOnDay(f.data, f.day);
}

void Engine::DbSetFileSetDay(FileSet fileSet, std::int32_t day) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, 0, f)) f->day = day > 0 ? day : 0;
  e.LeaveOperation(f);
}

void Engine::DbDataFileDay(FileSet fileSet, std::int32_t& day) {
  day = 0;
  state_->RunOnFileSet(fileSet, 0, [&](FileSetImpl& f) {
    const int err = FileDay(f.data, day);
    // A client may serve the data file's attributes from an older copy (just after midnight,
    // yesterday's date of a file another node has started today with): the guard's day, read
    // under the lock from the side file the last writer left, is the later one.
    if (err == 0) day = std::max(day, GuardDay(f));
    return err;
  });
}

void Engine::DbDataFileStamp(FileSet fileSet, platform::FileStamp& stamp) {
  state_->RunOnFileSet(fileSet, 0, [&](FileSetImpl& f) { return FsGetStamp(f.data, stamp); });
}

void Engine::DbKeepDataFileStamp(FileSet fileSet, const platform::FileStamp& stamp) {
  state_->RunOnFileSet(fileSet, kOpNeedsWriteLock, [&](FileSetImpl& f) {
    f.keptStamp = stamp;
    f.data.written = true;  // given back at the next release even when nothing is written
    return 0;
  });
}

bool Engine::DbFileSetFoundInUse(FileSet fileSet) {
  bool inUse = false;
  state_->RunOnFileSet(fileSet, 0, [&](FileSetImpl& f) {
    inUse = f.foundInUse;
    return 0;
  });
  return inUse;
}

}  // namespace isam
