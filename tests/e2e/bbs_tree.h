#pragma once
// A small BBS tree in a temporary directory for running build/kestrel end to end.
//
// Layout (drive C: is the tree's root through KESTREL_DRIVE_C):
//   <root>/WC30/                 master path: MAKEWILD.DAT, ACTIVITY.00n, KESTREL.ERR
//   <root>/WC30/DISP/, BULL/     display and bulletin paths
//   <root>/WC30/KESTREL/         the callers database directory
//   <root>/KESTREL/              the program's directory (the current directory of a run):
//                                KESTREL.CFG, KESTREL.BBS
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  // Local time just before and just after the run, for the error log's fields.
  std::chrono::system_clock::time_point started, ended;
};

struct RunSpec {
  RunSpec(std::vector<std::string> a = {}, std::map<std::string, std::optional<std::string>> e = {},
          std::string key = {}, std::string program = {})
      : args(std::move(a)),
        env(std::move(e)),
        keyAfter(std::move(key)),
        binary(std::move(program)) {}
  std::vector<std::string> args;
  // Environment beyond the tree's KESTREL_DRIVE_C; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  // When set: once this text appears on standard output, one key is sent on standard input.
  std::string keyAfter;
  // The program to run; empty for build/kestrel.
  std::string binary;
  // When set (and keyAfter is empty): standard input is this file instead of an empty pipe.
  std::string stdinPath;
};

class BbsTree {
 public:
  // Builds the tree with MAKEWILD.DAT (network kind 2), KESTREL.CFG and an activity log with
  // no calls for each of the nodes 1 to 10.
  BbsTree();
  ~BbsTree();
  BbsTree(const BbsTree&) = delete;
  BbsTree& operator=(const BbsTree&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Master() const { return root_ / "WC30"; }
  std::filesystem::path WorkDir() const { return root_ / "KESTREL"; }

  // MAKEWILD.DAT with the three fields set; `size` other than 5379 makes a damaged file.
  void WriteMakewild(const std::string& bbsName = "Kestrel Test BBS",
                     const std::string& databaseDir = "C:\\WC30\\KESTREL\\",
                     std::uint8_t networkKind = 2, std::size_t size = 5379);
  void WriteConfig(const std::string& text);  // KESTREL.CFG in the work directory
  void WriteActivityLog(int node, const std::string& text);

  static void WriteFile(const std::filesystem::path& path, const std::string& bytes);
  static std::string ReadFile(const std::filesystem::path& path);

  // Runs build/kestrel in the work directory.
  RunResult Run(const RunSpec& spec) const;
  RunResult Run(std::vector<std::string> args) const { return Run(RunSpec(std::move(args))); }
  // Runs build/kestrel with standard input, output and error on a terminal of this size; all
  // the terminal shows is in `out` (keyAfter is typed on the terminal).
  RunResult RunOnTerminal(const RunSpec& spec, int columns, int rows) const;

 private:
  std::filesystem::path root_;
};

// The three lines one KESTREL.ERR entry holds, for the node, at a local time.
std::string ErrorLogEntry(const std::string& message, int node,
                          std::chrono::system_clock::time_point when);
// True when `log` is exactly the entries for these messages, each dated within the run.
bool ErrorLogMatches(const std::string& log, const std::vector<std::string>& messages, int node,
                     const RunResult& run);

// Code page 437 banner text as the transcript shows it (UTF-8).
std::string TranscriptBanner();

// A local date as the activity log writes it (MM/DD/YY), `daysBack` days before today.
std::string DayText(int daysBack = 0);

}  // namespace e2e
