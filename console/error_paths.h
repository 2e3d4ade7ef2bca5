#pragma once
// The three error paths: LogError appends to KESTREL.ERR; FatalError (console up) and
// EarlyHalt (before it) end the run with exit code 1. Without a terminal FatalError shows no
// countdown: the run ends as soon as the message is out.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Where the error log lives and which node writes it; set by the run as it learns them.
// An empty master path puts the log in the current directory.
void SetErrorLogPlace(std::string_view masterPath, int nodeNumber);

void LogError(std::string_view message);
// One entry of the error log as LogError writes it, dated now: for the companion programs that
// add to a BBS's KESTREL.ERR.
std::string ErrorLogEntry(std::string_view message, int nodeNumber);
[[noreturn]] void FatalError(std::string_view message);
// The same, with the error log's entry left out when an earlier run wrote it today (an error
// KESTREL.ERR names once a day): standard error and the screen still say it.
enum class LogEntry { kWrite, kSaidToday };
[[noreturn]] void FatalError(std::string_view message, LogEntry entry);
[[noreturn]] void EarlyHalt(std::string_view message);

// The run registers what the fatal path must release (unlock and close the database, stop
// the engine) and how to restore the text attribute saved at start; the console only calls
// them.
struct ReleaseSteps {
  std::function<void()> closeDatabase;  // DbUnlockAll + DbCloseFileSet when open
  std::function<bool()> stopEngine;     // false when the engine did not stop cleanly
  std::function<void()> restoreSaved;   // the text attribute
};
void RegisterReleaseSteps(ReleaseSteps steps);

// Restores the text attribute saved at start, through the registered step.
void RestoreSavedState();

// The console lines for an engine that did not stop cleanly; the run goes on after them.
void ReportEngineStopFailure();

// Every error also goes to standard error, "kestrel: " before each line: the message and the
// lines that say what lay behind it (the file's name, the Linux path it stands for and what
// the system said, or the engine's error in words). SetErrorDetail gives those lines for the
// next error; without them the detail source is asked (the run registers one that looks at
// the engine's last failure). While the console is drawn on a terminal the lines are held
// back until FlushErrorLines (the run's end, and every exit through ExitProgram).
void SetErrorDetail(std::vector<std::string> lines);
void SetErrorDetailSource(std::function<std::vector<std::string>()> source);
void FlushErrorLines();

// Ends the program through the exit hook (the usage screen uses it too).
[[noreturn]] void ExitProgram(int code);

// Tests: the process exit used by the paths (default std::exit). A hook that throws lets a
// test watch a path to its end in-process.
void SetExitHookForTests(std::function<void(int)> hook);

}  // namespace console
