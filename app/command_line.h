#pragma once
// The command line: the switches that choose the scan, the display file and the output and
// behaviour flags, and the usage screen that any error leads to.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_state.h"

namespace app {

// What parsing found: either every switch was accepted, or the usage screen is due with this
// error text (empty when there were no switches at all).
struct SwitchCheck {
  bool accepted = false;
  std::string error;
};

// Fills `options` with its defaults (from the site and the host record), then reads each
// switch in order and stops at the first bad one.
SwitchCheck ParseSwitches(std::span<const std::string> args, const SiteConfig& site,
                          const HostConfigRecord& host, RunOptions& options);

// The base name of a node's own database (/N-): KESTREL1 to KESTREL9, KESTREL0 for node 10,
// KESTREL_ for node 0.
std::string NodeDatabaseName(std::uint16_t node);

// The program's arguments (without the program name), kept for ParseCommandLine.
void SetCommandLine(std::vector<std::string> args);
// Parses the kept arguments into the run's RunOptions; returns only when all were accepted,
// otherwise shows the usage screen.
void ParseCommandLine();

// True when the command line asks for the usage screen itself: --help, /? or -? anywhere.
// (-h is the hello switch, without its number.)
bool AsksForHelp(std::span<const std::string> args);

// The usage screen with an error text (empty for none); ends the run with the exit code (1
// for a missing or bad switch, 0 when help was asked for).
[[noreturn]] void ShowUsage(std::string_view error, int exitCode = 1);

}  // namespace app
