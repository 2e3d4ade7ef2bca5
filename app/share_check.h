#pragma once
#include <string_view>

namespace app {

// On a networked BBS (network kind 2) the nodes keep each other out of the callers database
// with byte-range locks. A database directory on a file system that keeps those locks on this
// machine ends the run before anything is touched, unless the sysop has said that every node
// runs on this machine; a run that relies on that says so in KESTREL.ERR.
void CheckDatabaseShare();

// The write lock was refused because the files are not the ones the last writer left (the
// engine's consistency guard). On a local file system that is damage, which the repair mends;
// on a shared folder it is a client serving old copies, and nothing may be built on them.
bool FilesOutOfStepAreDamage();
inline constexpr std::string_view kFilesOutOfStepMessage =
    "ERROR!  The shared folder served old data.  Nothing changed.";
// Ends the run with that message, the share's name and the probe's advice on standard error;
// KESTREL.ERR has it once a node and day.
[[noreturn]] void RefuseFilesOutOfStep();

}  // namespace app
