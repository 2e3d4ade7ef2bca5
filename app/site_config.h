#pragma once
// Where the host keeps its files and which node this run serves: the node from WCNODEID,
// the three paths of KESTREL.CFG and the first record of the host's MAKEWILD.DAT.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/run_state.h"

namespace app {

constexpr std::string_view kNodeLimitMessage =
    "ERROR!  Kestrel has a limit of 10 nodes.  Program Halted!";
constexpr std::string_view kOpeningCfgMessage = "ERROR!  Opening KESTREL.CFG.  Program halted!";
constexpr std::string_view kMakewildMissingMessage =
    "ERROR!  MAKEWILD.DAT not found in the Master Path.   Program halted!";
constexpr std::string_view kOpeningMakewildMessage =
    "ERROR!  Opening MAKEWILD.DAT.  Program halted!";

// The node named by WCNODEID's value (nullopt when unset). The value becomes part of file
// names, so only decimal digits, optionally followed by blanks, are taken; anything else is
// refused like a number above 10. The node text is then the number in decimal; an unset or
// empty variable is node 1, with the text "1".
struct NodeSelection {
  bool accepted = false;
  long number = 0;  // also for a refused value, for the error log (0 when not a number)
  std::string text;
  std::string activityFileName;
};
NodeSelection SelectNode(const std::optional<std::string>& wcnodeid);
// The line on standard error for a refused WCNODEID: the variable, its value (bytes outside
// printable ASCII as \xNN) and what it must hold.
std::string NodeRefusalDetail(std::string_view value);

// The station number a node takes on a network. Nodes 1 to 10 take their own number. The
// engine keeps station 0 for nobody, so node 0 takes 11, which no node 1 to 10 uses; the
// station area has a slot for every station up to 250 whatever the number of nodes, so every
// node reads and writes the same bytes as before.
inline constexpr std::uint16_t kNodeZeroStation = 11;
constexpr std::uint16_t StationNumberForNode(std::uint16_t node) {
  return node == 0 ? kNodeZeroStation : node;
}

// The three paths, each ending with a backslash unless a 67-character cut took it off.
struct SitePaths {
  std::string master, display, bulletin;
};
SitePaths DefaultSitePaths(char drive);
// One line of KESTREL.CFG as a path: its first 67 characters, trimmed, with a backslash.
std::string PathFromConfigLine(std::string_view line);

// Collects the first three lines of KESTREL.CFG as they arrive, keeping the first 67
// characters of each. Lines end with CR LF, LF or CR; Ctrl-Z ends the text.
class ConfigLines {
 public:
  void Feed(std::string_view bytes);
  bool Complete() const { return line_ >= 3; }
  SitePaths Paths() const;

 private:
  std::array<std::string, 3> lines_;
  int line_ = 0;
  bool afterCr_ = false;
  bool ended_ = false;
};

// The run's steps 4 to 6: each fills the run state or ends the run through EarlyHalt.
void SelectRunNode();
void ReadSiteConfig();
void ReadHostConfig();

// Decodes MAKEWILD.DAT's first record; false when fewer than 5379 bytes arrived.
bool DecodeHostConfig(std::span<const std::uint8_t> bytes, HostConfigRecord& record);

// The start banner, in code page 437 (the code-7 characters show as bullets).
std::string StartBanner();

}  // namespace app
