#include "platform/share_kind.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dir_handles.h"
#include "platform/dos_name.h"
#include "platform/environment.h"

namespace platform {
namespace {

constexpr const char* kMountTable = "/proc/self/mountinfo";

#if KESTREL_TEST_HOOKS
std::string& MountTablePath() {
  static std::string path;
  return path;
}
#endif

std::string MountTableFile() {
#if KESTREL_TEST_HOOKS
  if (!MountTablePath().empty()) return MountTablePath();
  if (std::optional<std::string> path = GetEnvironment("KESTREL_MOUNT_TABLE")) return *path;
#endif
  return kMountTable;
}

// The table writes a space, tab, newline and backslash in a field as \040, \011, \012, \134.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4) {
      int value = 0;
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        const char c = field[i + k];
        octal &= c >= '0' && c <= '7';
        value = value * 8 + (c - '0');
      }
      if (octal && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool HasOption(const std::string& options, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= options.size()) {
    std::size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    if (std::string_view(options).substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

// Whether `path` lies on the mount at `mountPoint` (whole components only).
bool Holds(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The path with every symbolic link followed; for a path not there yet, its nearest existing
// parent's.
std::string Resolved(const std::string& path) {
  std::string at = path.empty() ? "." : path;
  for (int depth = 0; depth < PATH_MAX; ++depth) {
    char resolved[PATH_MAX];
    if (realpath(at.c_str(), resolved) != nullptr) return resolved;
    const std::string parent = ParentOfPath(at);
    if (parent == at) break;
    at = parent;
  }
  return "/";
}

// FUSE file systems that handle no lock requests: the kernel then keeps the locks on this
// machine, and the server never hears of them.
struct LocalFuse {
  std::string_view type;
  std::string_view name;
};
constexpr LocalFuse kLocalFuse[] = {
    {"fuse.sshfs", "sshfs"},
    {"fuse.smbnetfs", "smbnetfs (SMB through FUSE)"},
    {"fuse.fusesmb", "fusesmb (SMB through FUSE)"},
    {"fuse.gvfsd-fuse", "GVfs (the desktop's network folders)"},
    {"fuse.curlftpfs", "curlftpfs (FTP)"},
    {"fuse.rclone", "rclone"},
    {"fuse.s3fs", "s3fs"},
};

}  // namespace

std::optional<MountEntry> ParseMountInfoLine(std::string_view line) {
  // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
  const std::vector<std::string_view> f = Fields(line);
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // Fewer than the six leading fields, no separator, or no file system after it.
  if (f.size() < 6 || dash + 1 >= f.size()) return std::nullopt;
  MountEntry entry;
  entry.mountPoint = Unescape(f[4]);
  if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') return std::nullopt;
  entry.fileSystem = Unescape(f[dash + 1]);
  if (dash + 2 < f.size()) entry.source = Unescape(f[dash + 2]);
  entry.device = std::string(f[2]);
  entry.id = std::string(f[0]);
  entry.options = Unescape(f[5]);
  if (dash + 3 < f.size()) entry.options += "," + Unescape(f[dash + 3]);
  return entry;
}

namespace {

bool OnLocalDiskFileSystem(const std::string& path) {
  // The magic numbers of linux/magic.h for the file systems of local disks and memory.
  static constexpr unsigned long kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x794C7630,  // overlayfs
      0x2FC12FC1,  // zfs
      0xF2F52010,  // f2fs
  };
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

}  // namespace

std::optional<MountEntry> MountHolding(const std::string& linuxPath) {
  std::ifstream table(MountTableFile());
  if (!table) return std::nullopt;
  std::vector<MountEntry> entries;
  std::string line;
  while (std::getline(table, line)) {
    if (std::optional<MountEntry> entry = ParseMountInfoLine(line)) {
      entries.push_back(std::move(*entry));
    }
  }
  // The file system the path lies on, by its device: one look at the path, where following
  // its links looks at every directory on the way (each a round trip on a shared folder).
  // Only one mount of that device may stand for it (bind mounts share the device and the file
  // system); anything else is decided by the path.
  struct stat st {};
  if (MountTableFile() == kMountTable && StatAt(linuxPath, st, true) == 0) {
    const std::string device =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const MountEntry* found = nullptr;
    bool differ = false;
    for (const MountEntry& entry : entries) {
      if (entry.device != device) continue;
      if (found != nullptr && found->fileSystem != entry.fileSystem) differ = true;
      // Of the mounts of the device, the one the path is written under names it best.
      const bool holds = Holds(entry.mountPoint, linuxPath);
      if (found == nullptr || (holds && (!Holds(found->mountPoint, linuxPath) ||
                                         entry.mountPoint.size() >= found->mountPoint.size()))) {
        found = &entry;
      }
    }
    if (found != nullptr && !differ) return *found;
  }
  const std::string path = Resolved(linuxPath);
  std::optional<MountEntry> best;
  for (MountEntry& entry : entries) {
    if (!Holds(entry.mountPoint, path)) continue;
    // The longest mount point holds the path; of two on one point the later one is on top.
    if (!best || entry.mountPoint.size() >= best->mountPoint.size()) best = std::move(entry);
  }
  return best;
}

std::optional<MountEntry> MountOfOpenFile(int fd) {
  if (fd < 0) return std::nullopt;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (MountTableFile() != kMountTable) {
    std::array<char, PATH_MAX> path{};
    const ssize_t n = readlink(self.c_str(), path.data(), path.size() - 1);
    if (n <= 0) return std::nullopt;
    return MountHolding(std::string(path.data(), static_cast<std::size_t>(n)));
  }
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  std::string id;
  while (std::getline(info, line)) {
    if (line.starts_with("mnt_id:")) {
      const std::size_t start = line.find_first_not_of(" \t", 7);
      if (start != std::string::npos) id = line.substr(start);
      break;
    }
  }
  if (id.empty()) return std::nullopt;
  std::ifstream table(kMountTable);
  while (std::getline(table, line)) {
    std::optional<MountEntry> entry = ParseMountInfoLine(line);
    if (entry && entry->id == id) return entry;
  }
  return std::nullopt;
}

std::string LocalLocksReason(const MountEntry& mount) {
  for (const LocalFuse& fuse : kLocalFuse) {
    if (mount.fileSystem == fuse.type) {
      return std::string(fuse.name) + " keeps byte-range locks on the machine that takes them";
    }
  }
  const std::string& type = mount.fileSystem;
  if (type == "nfs" || type == "nfs4") {
    for (std::string_view option : {"nolock", "local_lock=posix", "local_lock=all"}) {
      if (HasOption(mount.options, option)) {
        return "it is mounted with " + std::string(option) +
               ", which keeps byte-range locks on this machine";
      }
    }
  }
  if ((type == "cifs" || type == "smb3") && HasOption(mount.options, "nobrl")) {
    return "it is mounted with nobrl, which keeps byte-range locks on this machine";
  }
  return {};
}

bool NodesOnOneMachine() {
  const std::optional<std::string> value = GetEnvironment(kNodesOnOneMachineVariable);
  return value && *value == "1";
}

ShareCheck CheckShareForNodes(const std::string& linuxDirectory) {
  ShareCheck check;
  // A directory on a local disk's file system needs no look at the mount table: its locks are
  // this kernel's, which every process on the machine shares.
  if (MountTableFile() == kMountTable && OnLocalDiskFileSystem(linuxDirectory)) return check;
  const std::optional<MountEntry> mount = MountHolding(linuxDirectory);
  if (!mount) return check;
  check.fileSystem = mount->fileSystem;
  check.mountPoint = mount->mountPoint;
  check.reason = LocalLocksReason(*mount);
  if (!check.reason.empty()) {
    check.result =
        NodesOnOneMachine() ? ShareCheck::Result::kOneMachine : ShareCheck::Result::kRefused;
  }
  return check;
}

std::string ShareRefusalText(const std::string& directory, const ShareCheck& check) {
  return directory + " is on " + check.fileSystem + " (mounted at " + check.mountPoint +
         "): " + check.reason +
         ", so nodes on other machines would change the database at the same time. Share the "
         "BBS directory over a file system that passes locks to the server (GlusterFS, or NFS "
         "or SMB through the kernel's own client) and try it with kestrel-check --probe-share; "
         "if every node runs on this machine, set " +
         std::string(kNodesOnOneMachineVariable) + "=1";
}

std::string OneMachineNoteText(const ShareCheck& check) {
  return "The database is on " + check.fileSystem + ", whose locks stay on this machine; " +
         std::string(kNodesOnOneMachineVariable) + "=1 says every node runs here.";
}

#if KESTREL_TEST_HOOKS
void SetMountTableForTests(std::string path) {
  MountTablePath() = std::move(path);
}
#endif

bool ClientMayServeOldCopies(const MountEntry& mount) {
  static constexpr std::string_view kNetwork[] = {"nfs",   "nfs4", "cifs",  "smb3",      "smbfs",
                                                  "9p",    "ceph", "afs",   "glusterfs", "lustre",
                                                  "ncpfs", "coda", "davfs", "virtiofs"};
  if (mount.fileSystem.starts_with("fuse")) return true;
  for (std::string_view kind : kNetwork) {
    if (mount.fileSystem == kind) return true;
  }
  return false;
}

}  // namespace platform
