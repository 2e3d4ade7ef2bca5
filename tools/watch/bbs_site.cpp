/*
 * Finds the BBS installation from the current drive. It starts from the default site paths and
 * overrides them with KESTREL.CFG when that file is present. It then requires the master path to
 * be a directory and reads the first MAKEWILD.DAT record for the database directory and the
 * network kind. The other functions build on the BbsSite filled here: they map nodes 0 to 10 to
 * their ACTIVITY.0nn logs, list which logs exist, and place KESTREL.ERR. They also tell network
 * file systems, whose changes inotify cannot see, from local ones using the statfs magic number.
 */
#include "tools/watch/bbs_site.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/run_state.h"
#include "app/site_config.h"
#include "platform/dos_name.h"
#include "tools/watch/regular_file.h"

namespace watch {
namespace {

bool IsPlainFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// On any failure it returns false with the reason in `message`; configPath stays empty unless the
// configuration file was read.
bool LocateBbsSite(BbsSite& site, std::string& message) {
  app::SitePaths paths = app::DefaultSitePaths(platform::CurrentDrive());
  std::optional<std::string> cfgPath = platform::ToLinuxPath("KESTREL.CFG");
  struct stat st;
  site.configPath.clear();
  // lstat also succeeds on a dangling symlink. Such a configuration file then fails in
  // ReadRegularFile and is reported, instead of the defaults being used without a word.
  if (cfgPath && lstat(cfgPath->c_str(), &st) == 0) {
    std::string why;
    std::optional<std::string> text = ReadRegularFile(*cfgPath, 64 * 1024, why);
    if (!text) {
      message = "KESTREL.CFG -> " + *cfgPath + ": " + why;
      return false;
    }
    site.configPath = std::filesystem::absolute(*cfgPath).lexically_normal().string();
    app::ConfigLines lines;
    lines.Feed(*text);
    paths = lines.Paths();
  }
  site.masterDos = paths.master;
  site.displayDos = paths.display;
  site.bulletinDos = paths.bulletin;
  std::optional<std::string> master = platform::ToLinuxPath(site.masterDos);
  // The mapped master path must exist and be a directory. If its drive letter has no mapping, the
  // message names the drive so it can be added to [drives].
  if (!master || stat(master->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    message =
        "master path " + site.masterDos + " -> " + master.value_or("?") + ": no such directory";
    if (std::optional<std::string> note = platform::UnmappedDriveNote(site.masterDos)) {
      message += "; " + *note + " (give the drive in [drives])";
    }
    return false;
  }
  // Trailing slashes are stripped, though never from "/" itself, so joining "/" and a file name
  // later gives no double slash.
  site.masterLinux = *master;
  while (site.masterLinux.size() > 1 && site.masterLinux.back() == '/') site.masterLinux.pop_back();

  const std::string makewildDos = site.masterDos + "MAKEWILD.DAT";
  std::optional<std::string> makewild = platform::ToLinuxPath(makewildDos);
  std::optional<std::string> record;
  // This preset reason covers the case where the DOS path cannot be mapped and no read is tried at
  // all.
  std::string why = "no such file";
  if (makewild) record = ReadRegularFile(*makewild, app::HostConfigRecord::kSize, why);
  // Only one record's worth of bytes is read. A file shorter than that is refused rather than
  // parsed.
  if (!record || record->size() < app::HostConfigRecord::kSize) {
    message = makewildDos + " -> " + makewild.value_or("?") +
              (record ? ": shorter than one record" : ": cannot be read: " + why);
    return false;
  }
  app::HostConfigRecord host;
  std::copy(record->begin(), record->begin() + app::HostConfigRecord::kSize, host.bytes.begin());
  site.databaseDos = host.DatabaseDirectory();
  // The network kind byte is taken from the same first record.
  site.networkKind =
      static_cast<std::uint8_t>((*record)[app::HostConfigRecord::kNetworkKindOffset]);
  return true;
}

// For nodes 0 to 10: node 3 gives "ACTIVITY.003" and node 10 gives "ACTIVITY.010".
std::string ActivityFileName(int node) {
  return node == 10 ? "ACTIVITY.010" : "ACTIVITY.00" + std::to_string(node);
}

std::string ActivityLogPath(const BbsSite& site, int node) {
  // If the DOS name cannot be mapped, the path falls back to the master directory's Linux path.
  std::optional<std::string> path = platform::ToLinuxPath(site.masterDos + ActivityFileName(node));
  return path.value_or(site.masterLinux + "/" + ActivityFileName(node));
}

// Names are compared in upper case, so "activity.003" also counts. Only regular files count, and
// stat follows symlinks. The seen table counts a node once even if two spellings of its name
// exist. The result is in ascending node order, and empty when the directory cannot be opened.
std::vector<int> ActivityLogsPresent(const BbsSite& site) {
  std::vector<bool> seen(11, false);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(site.masterLinux.c_str()), closedir);
  if (!dir) return {};
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int node = 0; node <= 10; ++node) {
      if (name == ActivityFileName(node) && IsPlainFile(site.masterLinux + "/" + entry->d_name)) {
        seen[static_cast<std::size_t>(node)] = true;
      }
    }
  }
  std::vector<int> nodes;
  for (int node = 0; node <= 10; ++node) {
    if (seen[static_cast<std::size_t>(node)]) nodes.push_back(node);
  }
  return nodes;
}

std::string ErrorLogPath(const std::string& dosDirectory) {
  // dosDirectory must end in its separator, because the name is appended directly. A name that
  // cannot be mapped is returned in its DOS form.
  const std::string name = dosDirectory + "KESTREL.ERR";
  return platform::ToLinuxPath(name).value_or(name);
}

FileSystemKind FileSystemFromMagic(std::int64_t magic) {
  // File systems whose files other machines change: inotify sees only this machine's writes.
  static const struct {
    std::int64_t magic;
    const char* name;
  } kNetwork[] = {
      {0x6969, "nfs"},       {0x517B, "smb"},          {0xFE534D42, "smb2"}, {0xFF534D42, "cifs"},
      {0x01021997, "9p"},    {0x65735546, "fuse"},     {0x00C36400, "ceph"}, {0x5346414F, "afs"},
      {0x6B414653, "afs"},   {0x73757245, "coda"},     {0x564C, "ncp"},      {0x01161970, "gfs2"},
      {0x7461636F, "ocfs2"}, {0x13661366, "orangefs"}, {0x47504653, "gpfs"}, {0x0BD00BD0, "lustre"},
      {0x19830326, "fhgfs"},
  };
  // A magic found in neither table is treated as local and named by its hex value; for example
  // 0xABCD gives "local (0xabcd)".
  for (const auto& fs : kNetwork) {
    if (fs.magic == magic) return {fs.name, true};
  }
  static const struct {
    std::int64_t magic;
    const char* name;
  } kLocal[] = {
      {0xEF53, "ext4"},      {0x58465342, "xfs"},     {0x9123683E, "btrfs"},
      {0x01021994, "tmpfs"}, {0x794C7630, "overlay"}, {0x4D44, "vfat"},
      {0x2011BAB0, "exfat"}, {0x5346544E, "ntfs"},    {0x2FC12FC1, "zfs"},
  };
  for (const auto& fs : kLocal) {
    if (fs.magic == magic) return {fs.name, false};
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "local (0x%llx)", static_cast<unsigned long long>(magic));
  return {hex, false};
}

std::optional<FileSystemKind> FileSystemOf(const std::string& directory) {
  struct statfs info;
  if (statfs(directory.c_str(), &info) != 0) return std::nullopt;
  // Only the low 32 bits are kept, so a magic such as 0xFF534D42 matches the table even when
  // f_type comes back sign-extended.
  return FileSystemFromMagic(static_cast<std::int64_t>(info.f_type) & 0xFFFFFFFF);
}

}  // namespace watch
