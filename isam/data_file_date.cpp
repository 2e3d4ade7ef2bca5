#include "isam/data_file_date.h"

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

int DateFileOnDay(DbFile& file, std::int32_t day) {
  platform::FileDate date;
  if (platform::DosFileDate(file.name, date) &&
      platform::DateFromDMY(date.day, date.month, date.year) == day) {
    return 0;
  }
  return FsSetModifiedTime(file, MomentOfDay(day));
}

void KeepDataFileOnDay(FileSetImpl& f) {
  if (f.day <= 0 || !f.data.written || !f.data.IsOpen()) return;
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

}  // namespace isam
