#pragma once
// What --check-config looks at beyond the configuration file: every directory and file the
// runs of each configured node will read or write (the master path's logs and KESTREL.ERR, the
// callers database's directory from MAKEWILD.DAT, the display and bulletin paths of
// KESTREL.CFG, the working directory), the drive letters they use, and the network kind.
// Permissions are judged for the user the runs will have (the unit's User=), from the mode
// bits and that user's groups.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/watch/watch_setup.h"

namespace watch {

struct RunUser {
  std::string name;
  uid_t uid = 0;
  std::vector<gid_t> groups;  // the primary group first
};

// The user of that name, or of this process when `name` is empty; false with a message when
// there is no such user.
bool FindRunUser(const std::string& name, RunUser& user, std::string& message);

struct Finding {
  bool problem = false;  // a run would fail; otherwise a warning
  std::string text;
};

// Must run with the setup entered (drives and working directory in place).
std::vector<Finding> CheckRunNeeds(const WatchSetup& setup, const RunUser& user);

}  // namespace watch
