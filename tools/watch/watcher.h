#pragma once
// The watcher itself: follows the configured nodes' activity logs (inotify, or polling where
// the logs lie on a network file system or the configuration asks for it), starts the runs
// the planner chooses, kills those past their deadline and logs them all. SIGHUP reads the
// configuration again once no run is going (a bad one is reported and the old kept); SIGTERM
// or SIGINT starts no more runs, waits for those going (each within its deadline) and returns.
#include <string>
#include <string_view>

#include "tools/watch/bbs_site.h"
#include "tools/watch/watch_config.h"
#include "tools/watch/watch_setup.h"

namespace watch {

// How the logs are followed: 0 seconds for inotify, else the polling period.
struct FollowMode {
  int pollSeconds = 0;
  std::string why;  // for the log and --check-config
};
FollowMode ChooseFollowMode(const WatchConfig& config, const BbsSite& site);

// What the watcher said today (a node's clock) is remembered in this file of the directory
// that systemd's StateDirectory= gives ($STATE_DIRECTORY), so that a restart does not say it
// again; empty when there is none (it is then remembered until the watcher stops).
inline constexpr std::string_view kOnceADayFile = "said-today";
std::string OnceADayPath();

// Returns the exit code: 0 after a stop by signal, 1 when following could not start.
// `setup` is in force (drives and working directory entered); `configFile` and `search` read it
// again on SIGHUP.
int RunWatcher(const std::string& configFile, const ProgramSearch& search, WatchSetup setup);

}  // namespace watch
