#pragma once
// Keeping a file set's data file dated on the file set's day (DbSetFileSetDay): other nodes
// and the next day's first run read that date.
#include <cstdint>

#include "platform/clock.h"

namespace isam {

struct DbFile;
struct FileSetImpl;

// A moment of `day` (a day number): now while the clock is on that day, else the day's last
// second (the clock is past it) or its first (the clock is behind it).
platform::LocalDateTime MomentOfDay(std::int32_t day);
// The local day (a day number) of the open file's modification time.
[[nodiscard]] int FileDay(DbFile& file, std::int32_t& day);
// Moves an open file's modification time into `day` unless it lies on that day already.
[[nodiscard]] int DateFileOnDay(DbFile& file, std::int32_t day);
// When the data file was written since it was last dated, gives it back its kept stamp (a
// repair), or else dates it on the file set's day. A
// date that cannot be set (another user owns the file) leaves the file as the writes dated
// it; that is no failure.
void KeepDataFileOnDay(FileSetImpl& f);

}  // namespace isam
