#pragma once
// Where the BBS keeps the activity logs, found as Kestrel finds them: the master path of
// KESTREL.CFG in the working directory (or the default), through the drive mappings, and the
// network kind of the first record of MAKEWILD.DAT.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watch {

struct BbsSite {
  std::string masterDos;                // as KESTREL.CFG gives it, ending with a backslash
  std::string masterLinux;              // the directory it maps to
  std::string displayDos, bulletinDos;  // the other two paths of KESTREL.CFG
  std::string configPath;               // the KESTREL.CFG read; empty when the defaults are used
  std::string databaseDos;              // the callers database's directory, from MAKEWILD.DAT
  std::uint8_t networkKind = 0;

  bool operator==(const BbsSite&) const = default;
};

// Must run with the watcher's current directory in Kestrel's working directory and the drive
// variables set. False with a message when KESTREL.CFG (if there is one), the master directory
// or MAKEWILD.DAT is unusable; a FIFO or a device at either name is refused, never waited on.
bool LocateBbsSite(BbsSite& site, std::string& message);

// The activity log's name for a node, as Kestrel forms it (ACTIVITY.001 .. ACTIVITY.010).
std::string ActivityFileName(int node);
// The Linux path of a node's activity log (letter case matched as Kestrel matches it).
std::string ActivityLogPath(const BbsSite& site, int node);
// The node numbers (0..10) of every ACTIVITY.0nn present in the master directory.
std::vector<int> ActivityLogsPresent(const BbsSite& site);
// The Linux path of KESTREL.ERR in a DOS directory ("" for the current directory).
std::string ErrorLogPath(const std::string& dosDirectory);

// What statfs says of the file system holding a directory: a name for messages and whether
// other machines may write to it unseen by inotify.
struct FileSystemKind {
  std::string name;
  bool network = false;
};
std::optional<FileSystemKind> FileSystemOf(const std::string& directory);
FileSystemKind FileSystemFromMagic(std::int64_t magic);

}  // namespace watch
