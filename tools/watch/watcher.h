#pragma once
// The watcher itself: follows the configured nodes' activity logs (inotify, or polling where
// the logs lie on a network file system or the configuration asks for it), starts the runs
// the planner chooses and logs them, until SIGTERM or SIGINT; then it waits for the runs
// that are going and returns.
#include <string>

#include "tools/watch/bbs_site.h"
#include "tools/watch/watch_config.h"

namespace watch {

// How the logs are followed: 0 seconds for inotify, else the polling period.
struct FollowMode {
  int pollSeconds = 0;
  std::string why;  // for the log and --check-config
};
FollowMode ChooseFollowMode(const WatchConfig& config, const BbsSite& site);

// Returns the exit code: 0 after a stop by signal, 1 when following could not start.
int RunWatcher(const WatchConfig& config, const BbsSite& site);

}  // namespace watch
