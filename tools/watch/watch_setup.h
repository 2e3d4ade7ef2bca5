#pragma once
// Everything the watcher reads before it can follow a BBS: its configuration file, then, with
// the configured drives and working directory in place, KESTREL.CFG and MAKEWILD.DAT. Read at
// the start and again on SIGHUP; a reading that fails leaves the one in force as it was.
#include <string>

#include "tools/watch/bbs_site.h"
#include "tools/watch/watch_config.h"

namespace watch {

struct WatchSetup {
  WatchConfig config;
  BbsSite site;
};

// Puts the configuration's drive variables (replacing any others) and working directory in
// place for the watcher and the runs it starts. False with a message when the working
// directory cannot be entered.
bool EnterSetup(const WatchConfig& config, std::string& message);

enum class SetupResult { kLoaded, kBadConfig, kSiteUnusable };

// Reads the whole setup. Unless it is kLoaded, `message` says why, and the drives and working
// directory of `current` (when given) are put back.
SetupResult LoadWatchSetup(const std::string& file, const ProgramSearch& search,
                           const WatchConfig* current, WatchSetup& setup, std::string& message);

}  // namespace watch
