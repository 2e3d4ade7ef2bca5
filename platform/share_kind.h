#pragma once
// Whether the file system holding a directory passes byte-range locks on to other machines.
// Nodes on several machines share the callers database only through its locks; some network
// file systems accept a lock and keep it on the machine that took it (sshfs and the SMB FUSE
// clients, NFS mounted with nolock, SMB mounted with nobrl), so two machines would both hold
// the write lock. statfs only says "FUSE"; the mount table (/proc/self/mountinfo) names the
// FUSE file system and holds the mount options.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One line of the mount table, its escapes (\040 for a space ...) undone.
struct MountEntry {
  std::string mountPoint;
  std::string fileSystem;  // "ext4", "fuse.sshfs", "fuse.glusterfs", "nfs4", "cifs" ...
  std::string source;
  std::string options;  // the mount's and the file system's options, comma-separated
  std::string device;   // "major:minor" of the mounted file system
  std::string id;       // the mount's own number, as /proc/self/fdinfo names it (mnt_id)
};

// The mount a line of /proc/self/mountinfo describes; nullopt for a line that is not one.
std::optional<MountEntry> ParseMountInfoLine(std::string_view line);

// The mount holding a Linux path: found by the device number of the path when it exists (one
// look, where following its links looks at every directory on the way), else by the path with
// its symbolic links followed, a path that does not exist yet judged by its nearest existing
// parent. nullopt when the mount table cannot be read.
std::optional<MountEntry> MountHolding(const std::string& linuxPath);

// The mount an open file lies on, found without a call to its file system: the kernel names
// the mount of every descriptor (/proc/self/fdinfo). A mount table given for tests is
// searched by the file's path instead. nullopt when neither can be read.
std::optional<MountEntry> MountOfOpenFile(int fd);

// True for a file system whose client may keep copies of what other machines write and serve
// them later (a network or FUSE file system); false for a local one, where every process of
// the machine reads the same pages.
bool ClientMayServeOldCopies(const MountEntry& mount);

// Why locks taken on this mount stay on this machine; empty when nothing says so.
std::string LocalLocksReason(const MountEntry& mount);

// The setting that says every node runs on this machine, where the kernel shares the locks
// between them whatever the file system does with them: the variable set to 1.
inline constexpr std::string_view kNodesOnOneMachineVariable = "KESTREL_NODES_ON_ONE_MACHINE";
bool NodesOnOneMachine();

// The verdict on sharing a database kept in a directory among nodes (network kind 2).
struct ShareCheck {
  enum class Result {
    kShared,      // nothing known against it (or the mount table cannot be read)
    kRefused,     // locks stay on this machine and the setting is not given
    kOneMachine,  // locks stay on this machine; allowed because every node runs here
  } result = Result::kShared;
  std::string fileSystem;  // the mount's file system ("fuse.sshfs")
  std::string mountPoint;
  std::string reason;  // LocalLocksReason
};

// The one check every program makes before it shares a database directory among nodes.
ShareCheck CheckShareForNodes(const std::string& linuxDirectory);

// The sentences a refusal and an allowed local-only share are reported with.
std::string ShareRefusalText(const std::string& directory, const ShareCheck& check);
std::string OneMachineNoteText(const ShareCheck& check);

#if KESTREL_TEST_HOOKS
// Reads the mount table from another file ("" puts /proc/self/mountinfo back). A build made
// for tests also reads KESTREL_MOUNT_TABLE=path, for whole programs.
void SetMountTableForTests(std::string path);
#endif

}  // namespace platform
