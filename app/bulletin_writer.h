#pragma once
// The display file the BBS shows its callers.
#include <string>
#include <string_view>

#include "app/caller_selection.h"
#include "app/display_file.h"

namespace app {

// Writes the display file from the day's callers. False when it was not written although it
// should have been (the file could not be made or written, or the database could not be read
// whole): the old file stays, KESTREL.ERR says why, and the run ends with exit code 1. A
// database that already holds the next day's callers writes nothing and is no failure; a
// database busy for the whole wait ends the run ("Database busy.  Bulletin not written.").
bool WriteBulletin();

// The display file's settings for this run, listing `day`; the layout is read here (a
// refused one is logged, and the built-in one used).
BulletinSettings RunBulletinSettings(platform::Date day);

// The run's filter of callers: /E, node-only, and the hide file. False (logged) when the hide
// file is there but cannot be read or has a mistake: no display file is written then.
bool ReadRunHideFile(CallerFilter& filter);

inline constexpr std::string_view kHideFileError =
    "Non-Fatal Error.  The hide file KESTREL.HID cannot be used.  Bulletin not written.";

// Replaces the run's display file with `bytes`; when that fails the screen and KESTREL.ERR say
// why (a full disk named) and the result is false.
bool ReplaceRunDisplayFile(const std::string& bytes);

}  // namespace app
