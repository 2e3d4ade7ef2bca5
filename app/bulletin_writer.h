#pragma once
// The display file the BBS shows its callers.
#include <string>

namespace app {

// Writes the display file from the day's callers. False when it was not written although it
// should have been (the file could not be made or written, or the database could not be read
// whole): the old file stays, KESTREL.ERR says why, and the run ends with exit code 1. A
// database that already holds the next day's callers writes nothing and is no failure; a
// database busy for the whole wait ends the run ("Database busy.  Bulletin not written.").
bool WriteBulletin();

// Replaces the run's display file with `bytes`; when that fails the screen and KESTREL.ERR say
// why (a full disk named) and the result is false.
bool ReplaceRunDisplayFile(const std::string& bytes);

}  // namespace app
