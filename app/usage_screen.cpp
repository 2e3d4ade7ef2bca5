// The usage screen: shown for a missing or bad switch, before any window exists.
#include <string>

#include "app/command_line.h"
#include "app/run_state.h"
#include "app/version.h"
#include "console/error_paths.h"
#include "platform/screen_kit.h"

namespace app {

// Writes the banner, an optional error, the option lists and the environment help to the console,
// then hands exitCode to console::ExitProgram.
void ShowUsage(std::string_view error, int exitCode) {
  using platform::ConsoleWriteLine;
  constexpr platform::Attr kCyan = 3;
  constexpr platform::Attr kLightCyan = 11;

  platform::SetTextAttr(kCyan);
  ConsoleWriteLine("Kestrel " + std::string(kVersionText) +
                   "  Linux edition, sharing its files with the BBS nodes");
  ConsoleWriteLine("Kestrel bulletin/hello screen generator for Wildcat BBS systems");
  ConsoleWriteLine();
  // An empty error shows only the help, without a tone.
  if (!error.empty()) {
    // The error tone sounds even in silent mode: the switches were not understood.
    platform::Tone(750);
    // The tone lasts for this pause, then Silence stops it.
    platform::Pause(50);
    platform::Silence();
    platform::SetTextAttr(kLightCyan);
    ConsoleWriteLine("Command line error - " + std::string(error));
    ConsoleWriteLine();
    platform::SetTextAttr(kCyan);
  }
  ConsoleWriteLine("Usage: KESTREL [options]");
  ConsoleWriteLine();
  // Each line is written as it stands, in cyan; the edition's own switches and the environment
  // lines follow, in the same colour.
  static constexpr const char* kOptionLines[] = {
      "where options are:",
      "  /L   - Scans the ACTIVITY LOG for the last caller.",
      "  /A   - Perform a scan of the ACTIVITY LOG for all callers today.",
      "  /A+  - Scan another ACTIVITY LOG and add callers to the existing database.",
      "  /H#  - Creates a HELLOXX.BBS file using the # specified.",
      "  /B#  - Creates a BULLXXXX.BBS file using the # specified.",
      "  /E#  - Output file will exclude all callers at the specified level #.",
      "  /N-  - The database and output file will include only callers to this Node.",
      "  /D-  - Output file will exclude the Drop Carrier symbol.",
      "  /S-  - Turns off the noises that indicate an error occurred.",
      "  /T-  - Replaces the Last Called time with the callers baud rate.",
  };
  for (const char* line : kOptionLines) ConsoleWriteLine(line);
  // The switches of this edition, after those every edition knows.
  static constexpr const char* kAddedLines[] = {
      "  /R   - Rebuilds today's database from every node's log (/R1,2,5: some).",
      "  /Y#  - Output file of a kept day: /Y yesterday, /Y2 the day before.",
      "  /Fx  - Output file in the layout file x of this directory, ie: /FLAST10.LAY.",
      "  /P#  - The last # callers of today and the kept days (/P#+ oldest first).",
      "  /Ux# - Lists the top callers over # days (all kept ones when left out) by",
      "         C calls, T time, D downloads, U uploads or M messages, ie: /UC30.",
      "  /W#  - A summary of # days (/W a week, /W31 a month), bars by hour and node.",
      "  KESTREL.HID beside KESTREL.CFG hides callers: lines \"level x\" and \"name x\".",
  };
  for (const char* line : kAddedLines) ConsoleWriteLine(line);
  ConsoleWriteLine();
  // What the Linux edition reads from its environment.
  static constexpr const char* kEnvironmentLines[] = {
      "environment:",
      "  WCNODEID=#          - This node's number, 0 to 10 (unset: node 1).",
      "  KESTREL_DRIVE_C=dir - The Linux directory of drive C: (any letter A to Z);",
      "                        a letter without it stands for the root directory /.",
  };
  for (const char* line : kEnvironmentLines) ConsoleWriteLine(line);
  // Puts back the text attribute saved in the run state, so output after the help is in the colour
  // it had before.
  platform::SetTextAttr(TheRun().savedTextAttr);
  ConsoleWriteLine();
  // Ends the program with the code the caller chose, for example one for a command-line error.
  console::ExitProgram(exitCode);
}

}  // namespace app
