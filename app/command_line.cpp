#include "app/command_line.h"

#include <utility>

#include "app/day_rebuild.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

std::string InvalidParameter(std::string_view arg) {
  return "Invalid parameter [" + std::string(arg) + "]";
}

constexpr std::string_view kOneScanType = "Only one scan type may be performed at a time!";
constexpr std::string_view kOneScreenType = "Only one screen type can be created at a time!";

// The on/off switches (/N-, /D-, /S-, /T-) have exactly one form.
bool IsMinusForm(std::string_view arg) {
  return arg.size() == 3 && arg[2] == '-';
}

// A numbered display file (/H# or /B#). Empty result text means accepted.
std::string NumberedFile(std::string_view arg, char letter, std::string_view path,
                         std::string_view stem, long highest, std::string_view rangeError,
                         RunOptions& options) {
  std::string_view operand = arg.substr(2);
  if (operand.empty()) return "No spaces after the switch, ie: /" + std::string(1, letter) + "10.";
  long number = 0;
  if (!platform::TextToInt(operand, number)) return InvalidParameter(arg);
  if (number < 1 || number > highest) return std::string(rangeError);
  std::string name(path);
  name += stem;
  name += platform::IntToText(number);
  name += ".BBS";
  options.outputFileName = name;
  return {};
}

}  // namespace

std::string NodeDatabaseName(std::uint16_t node) {
  // "KESTREL10" would not fit in eight characters, so node 10 has KESTREL0; node 0 then needs
  // a name of its own, or nodes 0 and 10 would share one database.
  if (node == 10) return "KESTREL0";
  if (node == 0) return "KESTREL_";
  return "KESTREL" + platform::IntToText(node);
}

SwitchCheck ParseSwitches(std::span<const std::string> args, const SiteConfig& site,
                          const HostConfigRecord& host, RunOptions& options) {
  options = RunOptions{};
  options.nodeOnly = host.NetworkKind() == 0;
  options.databaseName = "KESTREL";
  options.databaseDirectory = host.DatabaseDirectory();

  if (args.empty()) return {false, ""};

  bool helloGiven = false;
  bool bulletinGiven = false;
  for (const std::string& argText : args) {
    std::string_view arg = argText;
    if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return {false, "Invalid switch!"};
    char letter =
        arg.size() > 1 ? static_cast<char>(platform::UpperCase(arg.substr(1, 1))[0]) : '\0';
    std::string error;
    switch (letter) {
      case 'L':
        if (arg.size() > 2) return {false, InvalidParameter(arg)};
        if (options.allCallersScan) return {false, std::string(kOneScanType)};
        options.lastCallerScan = true;
        break;
      case 'R':
        if (options.lastCallerScan || options.allCallersScan) {
          return {false, std::string(kOneScanType)};
        }
        if (!ParseRebuildNodes(arg.substr(2), options.rebuildNodes)) {
          return {false, InvalidParameter(arg)};
        }
        // A scan of all callers for what the database and the busy messages are concerned.
        options.rebuildDay = true;
        options.allCallersScan = true;
        break;
      case 'A':
        if (arg.size() > 3) return {false, InvalidParameter(arg)};
        if (options.lastCallerScan || options.rebuildDay) return {false, std::string(kOneScanType)};
        if (arg.size() == 3 && arg[2] != '+') return {false, InvalidParameter(arg)};
        options.allCallersScan = true;
        if (arg.size() == 3) options.addToExisting = true;
        break;
      case 'H':
        if (bulletinGiven) return {false, std::string(kOneScreenType)};
        error = NumberedFile(arg, letter, site.displayPath, "HELLO", 10,
                             "HELLO screen numbers must fall in the range 1..10!", options);
        if (!error.empty()) return {false, error};
        helloGiven = true;
        break;
      case 'B':
        if (helloGiven) return {false, std::string(kOneScreenType)};
        error = NumberedFile(arg, letter, site.bulletinPath, "BULL", 1000,
                             "BULLETIN numbers must fall in the range 1..1000!", options);
        if (!error.empty()) return {false, error};
        bulletinGiven = true;
        break;
      case 'E':
        if (arg.size() == 2) return {false, "No spaces after the switch, ie: /EWC1000."};
        options.excludedLevel = platform::UpperCase(arg.substr(2, 10));
        break;
      case 'N':
        if (!IsMinusForm(arg)) return {false, InvalidParameter(arg)};
        options.nodeOnly = true;
        options.databaseName = NodeDatabaseName(site.nodeNumber);
        break;
      case 'D':
        if (!IsMinusForm(arg)) return {false, InvalidParameter(arg)};
        options.noDropCarrier = true;
        break;
      case 'S':
        if (!IsMinusForm(arg)) return {false, InvalidParameter(arg)};
        options.silent = true;
        break;
      case 'T':
        if (!IsMinusForm(arg)) return {false, InvalidParameter(arg)};
        options.showSpeed = true;
        break;
      case 'Y': {
        // The display file of a kept day: /Y yesterday, /Y# that many days back.
        long back = 1;
        if (arg.size() > 2 &&
            (!platform::TextToInt(arg.substr(2), back) || back < 1 || back > 3660)) {
          return {false, InvalidParameter(arg)};
        }
        options.keptDayBack = static_cast<int>(back);
        break;
      }
      case 'F': {
        // A layout of the sysop's: a file of the Kestrel directory, named without a path.
        const std::string_view name = arg.substr(2);
        if (name.empty()) return {false, "No spaces after the switch, ie: /FLAST10.LAY."};
        if (name.size() > 64 || name.find_first_of("/\\:") != std::string_view::npos ||
            name == "." || name == "..") {
          return {false, "The layout must be a file in the Kestrel directory, ie: /FLAST10.LAY."};
        }
        options.layoutFile = std::string(name);
        break;
      }
      case 'P': {
        // The last callers across today and the kept days: /P# newest first, /P#+ oldest first.
        std::string_view count = arg.substr(2);
        options.oldestFirst = !count.empty() && count.back() == '+';
        if (options.oldestFirst) count.remove_suffix(1);
        long number = 0;
        if (count.empty() || !platform::TextToInt(count, number) || number < 1 || number > 999) {
          return {false, "The last callers number from 1 to 999, ie: /P10."};
        }
        options.lastCallers = static_cast<int>(number);
        break;
      }
      case 'U': {
        // The top callers: /UC by calls, /UT time, /UD downloads, /UU uploads, /UM messages;
        // a number after it: over that many days (today the last), else every kept day.
        constexpr std::string_view kTopError =
            "The top callers by C, T, D, U or M, and the days, ie: /UC30.";
        if (arg.size() < 3) return {false, std::string(kTopError)};
        const char by = platform::UpperCase(arg.substr(2, 1))[0];
        if (std::string_view("CTDUM").find(by) == std::string_view::npos) {
          return {false, std::string(kTopError)};
        }
        long days = 0;
        if (arg.size() > 3 &&
            (!platform::TextToInt(arg.substr(3), days) || days < 1 || days > 3660)) {
          return {false, std::string(kTopError)};
        }
        options.topBy = by;
        options.statsDays = static_cast<int>(days);
        break;
      }
      case 'W': {
        // The summary of the week (/W), or of # days (/W31 a month).
        long days = 7;
        if (arg.size() > 2 &&
            (!platform::TextToInt(arg.substr(2), days) || days < 1 || days > 3660)) {
          return {false, "The summary's days number from 1 to 3660, ie: /W31."};
        }
        options.summaryDays = static_cast<int>(days);
        break;
      }
      default:
        return {false, InvalidParameter(arg)};
    }
  }
  // A kept day's display file is written from its kept file, never with a scan of today's.
  if (options.keptDayBack > 0 && (options.lastCallerScan || options.allCallersScan)) {
    return {false, std::string(kOneScanType)};
  }
  if ((options.keptDayBack > 0) + (options.lastCallers > 0) + (options.topBy != 0) +
          (options.summaryDays > 0) >
      1) {
    return {false, "Only one list of callers (/Y, /P, /U or /W) can be chosen at a time!"};
  }
  if (!helloGiven && !bulletinGiven) options.outputFileName = "KESTREL.BBS";
  return {true, ""};
}

bool AsksForHelp(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "/?" || arg == "-?") return true;
  }
  return false;
}

void SetCommandLine(std::vector<std::string> args) {
  TheRun().args = std::move(args);
}

void ParseCommandLine() {
  RunState& run = TheRun();
  SwitchCheck check = ParseSwitches(run.args, run.site, run.host, run.options);
  if (!check.accepted) ShowUsage(check.error);
}

}  // namespace app
