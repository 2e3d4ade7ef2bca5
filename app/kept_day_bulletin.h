#pragma once
// The display file of a kept day (/Y: yesterday; /Y2: the day before, and so on): the same
// screen as today's, of the callers the kept day holds, dated on that day. A day that left no
// kept file gets a short screen saying no callers were recorded.
namespace app {

// Writes the run's display file from the kept day the switch names. False (the old display
// file stays, the error is logged) when the kept file is damaged or the display file cannot be
// written.
bool WriteKeptDayBulletin();

}  // namespace app
