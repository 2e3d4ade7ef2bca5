/*
 * Checks, before any run, that the user the runs will have can reach what they need. Checker::Run
 * walks the setup and its BbsSite, stats the programs, directories and activity logs, and judges
 * each with MayAccess from the mode bits and the RunUser's groups. It collects problems and
 * warnings in the order checked. FindRunUser fills the RunUser from the password and group
 * databases for CheckRunNeeds.
 */
#include "tools/watch/config_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/dos_name.h"
#include "tools/watch/bbs_site.h"

namespace watch {
namespace {

constexpr int kRead = 4, kWrite = 2, kSearch = 1;

// The mode bits that apply to `user` (owner, group or others); root passes every check but
// that of a file nobody may execute.
bool MayAccess(const struct stat& st, const RunUser& user, int want) {
  // Root needs only a search bit where it matters: a directory always passes, and a file passes
  // only when some execute bit is set.
  if (user.uid == 0)
    return (want & kSearch) == 0 || S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0;
  // Only one triplet applies, owner before group before others: for mode 0750 and a group match,
  // bits is 5, so kWrite|kSearch (3) fails since 5 & 3 is 1.
  int bits = static_cast<int>(st.st_mode & 07);
  if (st.st_uid == user.uid) {
    bits = static_cast<int>((st.st_mode >> 6) & 07);
  } else if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end()) {
    bits = static_cast<int>((st.st_mode >> 3) & 07);
  }
  return (bits & want) == want;
}

// The message names write when write is asked, else read, else enter.
std::string WantText(int want) {
  return (want & kWrite) != 0 ? "write" : (want & kRead) != 0 ? "read" : "enter";
}

class Checker {
 public:
  Checker(const WatchSetup& setup, const RunUser& user) : setup_(setup), user_(user) {}

  std::vector<Finding> Run();

 private:
  void Problem(std::string text) { findings_.push_back({true, std::move(text)}); }
  void Warning(std::string text) { findings_.push_back({false, std::move(text)}); }
  // A DOS path of the configuration: its drive letter mapped, its directory there and usable.
  void Directory(const std::string& what, const std::string& dos, int want);
  void DriveOf(const std::string& what, const std::string& dos);

  const WatchSetup& setup_;
  const RunUser& user_;
  std::vector<Finding> findings_;
};

// Only a letter-colon path is judged, with its letter upper-cased first, so "c:\BBS\" looks for C
// in [drives].
void Checker::DriveOf(const std::string& what, const std::string& dos) {
  if (dos.size() < 2 || dos[1] != ':' || !std::isalpha(static_cast<unsigned char>(dos[0]))) return;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0])));
  if (setup_.config.drives.count(letter) == 0) {
    Problem(what + " " + dos + " is on drive " + std::string(1, letter) +
            ":, which [drives] does not map (add " + std::string(1, letter) + " = \"/...\")");
  }
}

// An unmapped drive is reported and the checks go on, so one path can yield two problems; search
// is always added since any use of a directory needs it.
void Checker::Directory(const std::string& what, const std::string& dos, int want) {
  DriveOf(what, dos);
  std::optional<std::string> path = platform::ToLinuxPath(dos);
  struct stat st;
  if (!path || stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Problem(what + " " + dos + " -> " + path.value_or("?") + ": no such directory");
    return;
  }
  if (!MayAccess(st, user_, want | kSearch)) {
    Problem(what + " " + dos + " -> " + *path + ": " + user_.name + " may not " + WantText(want) +
            " in it");
  }
}

std::vector<Finding> Checker::Run() {
  const WatchConfig& config = setup_.config;
  const BbsSite& site = setup_.site;
  if (site.configPath.empty()) {
    Warning("no KESTREL.CFG in " + config.workdir + ": the runs use the default paths " +
            site.masterDos + ", " + site.displayDos + " and " + site.bulletinDos);
  }
  struct stat st;
  // A program or directory that does not stat is skipped here; only one that exists but that the
  // user cannot use is reported.
  if (stat(config.kestrel.c_str(), &st) == 0 && !MayAccess(st, user_, kRead | kSearch)) {
    Problem("kestrel " + config.kestrel + ": " + user_.name + " may not run it");
  }
  if (stat(config.workdir.c_str(), &st) == 0 && !MayAccess(st, user_, kWrite | kSearch)) {
    Problem("workdir " + config.workdir + ": " + user_.name + " may not write in it");
  }
  if (site.networkKind != 0 && site.networkKind != 2) {
    Problem("MAKEWILD.DAT gives network kind " + std::to_string(site.networkKind) +
            ": Kestrel on Linux runs only with 0 (none) or 2 (DOS file sharing)");
  }
  // KESTREL.ERR and the logs.
  Directory("the master path", site.masterDos, kWrite);
  Directory("the callers database's directory (MAKEWILD.DAT)", site.databaseDos, kWrite);
  // Outputs without /H or /B write KESTREL.BBS in workdir, checked above.
  bool display = false, bulletin = false;
  // An output whose second character is H or B in either case, as in "/H", needs that path, and
  // that path is checked only then.
  auto outputsOf = [&](const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) {
      const char letter =
          output.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(output[1])))
                            : 0;
      if (letter == 'H') display = true;
      if (letter == 'B') bulletin = true;
    }
  };
  for (const NodeConfig& node : config.nodes) outputsOf(node.outputs);
  for (const DailyConfig& daily : config.dailies) outputsOf(daily.outputs);
  if (display) Directory("the display path (KESTREL.CFG)", site.displayDos, kWrite);
  if (bulletin) Directory("the bulletin path (KESTREL.CFG)", site.bulletinDos, kWrite);

  if (config.web) {
    if (stat(config.web->program.c_str(), &st) == 0 && !MayAccess(st, user_, kRead | kSearch)) {
      Problem("web.program " + config.web->program + ": " + user_.name + " may not run it");
    }
    if (stat(config.web->dir.c_str(), &st) == 0 && !MayAccess(st, user_, kWrite | kSearch)) {
      Problem("web.dir " + config.web->dir + ": " + user_.name + " may not write in it");
    }
  }

  // An absent log is only a warning; a present one that the user cannot read is a problem.
  const std::vector<int> present = ActivityLogsPresent(site);
  for (const NodeConfig& node : config.nodes) {
    const std::string log = ActivityLogPath(site, node.number);
    if (std::find(present.begin(), present.end(), node.number) == present.end()) {
      Warning("node " + std::to_string(node.number) + ": " + log +
              " is not there yet (the node is left out until it is)");
    } else if (stat(log.c_str(), &st) == 0 && !MayAccess(st, user_, kRead)) {
      Problem("node " + std::to_string(node.number) + ": " + log + ": " + user_.name +
              " may not read it");
    }
  }
  return findings_;
}

}  // namespace

bool FindRunUser(const std::string& name, RunUser& user, std::string& message) {
  // An empty name means this process's effective user.
  struct passwd* entry = name.empty() ? getpwuid(geteuid()) : getpwnam(name.c_str());
  if (entry == nullptr) {
    message = name.empty() ? "this process's user has no name" : "no user " + name;
    return false;
  }
  user.name = entry->pw_name;
  user.uid = entry->pw_uid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the list does not fit, getgrouplist returns -1 and sets count to the size needed, so the
  // second call gets a buffer of that size.
  if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  // The primary group goes first and is dropped from the rest, so it appears once.
  user.groups = {entry->pw_gid};
  for (gid_t gid : groups) {
    if (gid != entry->pw_gid) user.groups.push_back(gid);
  }
  return true;
}

std::vector<Finding> CheckRunNeeds(const WatchSetup& setup, const RunUser& user) {
  return Checker(setup, user).Run();
}

}  // namespace watch
