#pragma once
// The watcher's configuration: one TOML file naming the Kestrel program, its working
// directory, the drive mappings, the nodes to follow and an optional daily run.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

struct NodeConfig {
  int number = 0;                    // 0..10, the node's WCNODEID
  std::string outputsText;           // as written in the file
  std::vector<std::string> outputs;  // the output switches, one argument each
  bool nodeOnly = false;             // /N-: the node keeps a database of its own
  int line = 0;                      // where the node's table starts, for messages

  bool operator==(const NodeConfig&) const = default;
};

struct DailyConfig {
  int hour = 0, minute = 0;
  int node = 1;
  std::string outputsText;
  std::vector<std::string> outputs;

  bool operator==(const DailyConfig&) const = default;
};

// The BBS's web directory, written by kestrel-web after calls are recorded.
struct WebConfig {
  std::string dir;                // absolute path
  std::string program;            // absolute path of kestrel-web
  std::string argsText;           // as written in the file
  std::vector<std::string> args;  // extra switches, one argument each

  bool operator==(const WebConfig&) const = default;
};

struct WatchConfig {
  std::string kestrel;  // absolute path of the program
  std::string workdir;  // absolute path
  std::optional<int> pollSeconds;
  // A run still going after this long is killed and the day rebuilt.
  int deadlineSeconds = 300;
  std::map<char, std::string> drives;  // upper-case letter -> absolute directory
  std::vector<NodeConfig> nodes;       // in the file's order, numbers distinct
  // The daily jobs: [[daily]] tables (or one [daily]), in the file's order.
  std::vector<DailyConfig> dailies;
  std::optional<WebConfig> web;

  bool operator==(const WatchConfig&) const = default;
};

// What is wrong with a configuration file, for "FILE:LINE: KEY: MESSAGE".
struct ConfigError {
  int line = 0;     // 0 when the file could not be read at all
  std::string key;  // dotted, e.g. node[2].outputs; empty for a syntax error
  std::string message;
};

// How the watcher finds a program when the file names none (kestrel, or kestrel-web for
// [web]): the one beside the watcher, else the first executable of that name on PATH.
struct ProgramSearch {
  std::string besideWatcher;  // directory of the running kestrel-watch
  std::string path;           // $PATH
};

// Reads and checks a configuration text. `source` names it in nothing but messages.
bool ParseWatchConfig(std::string_view text, const ProgramSearch& search, WatchConfig& config,
                      ConfigError& error);
// Reads the file, then parses it; an unreadable file is an error at line 0.
bool LoadWatchConfig(const std::string& file, const ProgramSearch& search, WatchConfig& config,
                     ConfigError& error);

std::string FormatConfigError(const std::string& file, const ConfigError& error);

// Splits an outputs text into switches and checks each; false with a message when one is
// not an output switch of Kestrel (a scan switch included: the watcher chooses the scan).
// `keptDay` allows /Y and /Y# (a kept day's bulletin), which only the daily run may ask for:
// a node's runs record calls with /L, which cannot go with /Y.
bool ParseOutputs(std::string_view text, std::vector<std::string>& outputs, bool& nodeOnly,
                  std::string& message, bool keptDay = false);

}  // namespace watch
