#pragma once

namespace app {

// On a networked BBS (network kind 2) the nodes keep each other out of the callers database
// with byte-range locks. A database directory on a file system that keeps those locks on this
// machine ends the run before anything is touched, unless the sysop has said that every node
// runs on this machine; a run that relies on that says so in KESTREL.ERR.
void CheckDatabaseShare();

}  // namespace app
