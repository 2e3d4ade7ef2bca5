// The error log and the two paths that end a run.
#include "console/error_paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "console/activity.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/file_problem.h"
#include "platform/screen_kit.h"
#include "platform/text_helpers.h"

namespace console {
namespace {

constexpr std::size_t kMessageMax = 255;

struct ErrorPathState {
  std::string masterPath;
  int nodeNumber = 0;
  ReleaseSteps steps;
  std::function<void(int)> exitHook;
  bool inFatalError = false;
  std::vector<std::string> detail;  // for the next error
  std::function<std::vector<std::string>()> detailSource;
  std::vector<std::string> heldLines;  // standard error lines held while the console is drawn
};

ErrorPathState& State() {
  static ErrorPathState state;
  return state;
}

// Marks the fatal path as running, so that an error raised by one of its own release steps
// ends the program instead of starting the path again.
class FatalPathMark {
 public:
  FatalPathMark() { State().inFatalError = true; }
  ~FatalPathMark() { State().inFatalError = false; }
  FatalPathMark(const FatalPathMark&) = delete;
  FatalPathMark& operator=(const FatalPathMark&) = delete;
};

void WriteBellLine() {
  platform::ConsoleWrite("\x07");
  platform::ConsoleWriteLine();
}

// A console line. While the windows are up it goes into the current window, as the program's
// output always did; without a terminal nobody would see it there, so the transcript gets it.
void WriteConsoleLine(std::string_view text) {
  platform::ConsoleWriteLine(text);
  if (!platform::KitDrawsToTerminal() && ConsoleWindowsUp()) platform::TranscriptLine(text);
}

// The lines go to standard error at once; on a terminal they wait until the console is gone,
// so that they never land in its windows.
void ErrorLines(const std::vector<std::string>& lines) {
  ErrorPathState& state = State();
  for (const std::string& line : lines) state.heldLines.push_back("kestrel: " + line + "\n");
  if (!platform::KitDrawsToTerminal()) FlushErrorLines();
}

// The message and what lay behind it: the detail given for this error, else what the run's
// detail source finds.
std::vector<std::string> LinesFor(std::string_view message) {
  ErrorPathState& state = State();
  std::vector<std::string> lines{std::string(message)};
  std::vector<std::string> detail = std::move(state.detail);
  state.detail.clear();
  if (detail.empty() && state.detailSource) detail = state.detailSource();
  lines.insert(lines.end(), detail.begin(), detail.end());
  return lines;
}

std::string EntryText(std::string_view message, int node) {
  std::string entry(79, '-');
  entry += "\r\n";
  entry += message.substr(0, kMessageMax);
  entry += "\r\nDate : ";
  entry += platform::DateToText("mm/dd/yy", platform::Today());
  entry += "  Time : ";
  entry += platform::TimeToText("hh:mm", platform::CurrentTime());
  entry += "  Node : ";
  entry += platform::PadLeft(platform::IntToText(node), 2);
  entry += "\r\n";
  return entry;
}

}  // namespace

void SetErrorLogPlace(std::string_view masterPath, int nodeNumber) {
  State().masterPath = std::string(masterPath);
  State().nodeNumber = nodeNumber;
}

void RegisterReleaseSteps(ReleaseSteps steps) {
  State().steps = std::move(steps);
}

void SetExitHookForTests(std::function<void(int)> hook) {
  State().exitHook = std::move(hook);
}

void SetErrorDetail(std::vector<std::string> lines) {
  State().detail = std::move(lines);
}

void SetErrorDetailSource(std::function<std::vector<std::string>()> source) {
  State().detailSource = std::move(source);
}

void FlushErrorLines() {
  std::vector<std::string> lines = std::move(State().heldLines);
  State().heldLines.clear();
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
}

void ExitProgram(int code) {
  FlushErrorLines();
  if (State().exitHook) State().exitHook(code);
  std::exit(code);
}

void RestoreSavedState() {
  if (State().steps.restoreSaved) State().steps.restoreSaved();
}

void ReportEngineStopFailure() {
  WriteBellLine();
  WriteConsoleLine("FATAL:  Unable to exit network successfully.");
  platform::ConsoleWriteLine();
}

std::string ErrorLogEntry(std::string_view message, int nodeNumber) {
  return EntryText(message, nodeNumber);
}

void LogError(std::string_view message) {
  std::vector<std::string> lines = LinesFor(message);
  std::string name = State().masterPath + "KESTREL.ERR";
  // The entry is one write, appended under the log's lock: entries of nodes that report at the
  // same moment both arrive whole. A failure while writing it is not reported: the run's own
  // error matters more than the log.
  std::string entry = EntryText(message, State().nodeNumber);
  int writeError = platform::kDosOk;
  if (platform::AppendToDosFile(
          name, std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()),
          writeError) != platform::kDosOk) {
    // The log could not be opened: the error itself still reaches standard error.
    lines.push_back("the error log could not be written:");
    for (const std::string& line :
         platform::DescribeFileProblem(name, platform::LastSystemError())) {
      lines.push_back(line);
    }
    ErrorLines(lines);
    WriteBellLine();
    WriteConsoleLine("ERROR!  Writing to the error log.  Program halted!");
    // A drive letter no KESTREL_DRIVE_X maps is the likely cause: it is said on the screen too.
    if (std::optional<std::string> note = platform::UnmappedDriveNote(name))
      WriteConsoleLine(*note);
    platform::NormalCursor();
    ExitProgram(1);
  }
  ErrorLines(lines);
}

void FatalError(std::string_view message) {
  FatalError(message, LogEntry::kWrite);
}

void FatalError(std::string_view message, LogEntry entry) {
  if (State().inFatalError) ExitProgram(1);
  FatalPathMark mark;
  if (entry == LogEntry::kWrite) {
    LogError(message);
  } else {
    ErrorLines(LinesFor(message));
  }
  // Nobody watches a run without a terminal (an event script, the watcher, cron): the message
  // goes to the transcript and the run ends at once.
  if (platform::KitDrawsToTerminal()) {
    ErrorCountdown(message);
  } else {
    platform::TranscriptLine(message);
  }
  if (State().steps.closeDatabase) State().steps.closeDatabase();
  ReleaseConsoleWindows();
  if (State().steps.stopEngine && !State().steps.stopEngine()) ReportEngineStopFailure();
  RestoreSavedState();
  platform::NormalCursor();
  ExitProgram(1);
}

void EarlyHalt(std::string_view message) {
  LogError(message);
  WriteBellLine();
  WriteConsoleLine(message);
  platform::ConsoleWriteLine();
  RestoreSavedState();
  platform::NormalCursor();
  ExitProgram(1);
}

}  // namespace console
