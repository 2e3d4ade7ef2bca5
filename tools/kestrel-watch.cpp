// kestrel-watch: follows the activity logs of a BBS's nodes and runs Kestrel for each call
// that ends, so that the display files are current seconds after a caller hangs up.
//
//   kestrel-watch --config FILE [--check-config [--user NAME]]
//
// Exit codes: 0 stopped by SIGTERM/SIGINT (or --check-config found nothing that would make a
// run fail), 1 the BBS's files cannot be followed (or a run would fail), 2 usage or a bad
// configuration file.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/version.h"
#include "platform/share_kind.h"
#include "tools/watch/bbs_site.h"
#include "tools/watch/config_check.h"
#include "tools/watch/watch_config.h"
#include "tools/watch/watcher.h"

namespace {

// Success is returned as a literal 0; this code means the BBS's files cannot be followed, or that
// --check-config found at least one problem.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Usage: kestrel-watch --config FILE [--check-config [--user NAME]]\n"
      "  Follows the activity logs of the BBS's nodes and runs Kestrel for every call that\n"
      "  ends (see kestrel-watch(1) for the configuration file).\n"
      "  --config FILE   the configuration (TOML)\n"
      "  --check-config  checks the configuration and what the runs will need, shows what\n"
      "                  would be watched, and ends (exit 1 when a run would fail)\n"
      "  --user NAME     with --check-config: judge permissions as this user (the unit's\n"
      "                  User=); default the user running the check\n"
      "  --help          this text\n"
      "  --version       the version\n"
      "Exit codes: 0 stopped by SIGTERM or SIGINT (or a sound configuration, warnings\n"
      "at most), 1 the BBS's files cannot be followed (or a run would fail), 2 usage or a\n"
      "bad configuration file.\n",
      out);
}

// Finds the directory holding this program by reading the /proc/self/exe link. readlink adds no
// terminating NUL, so only the n bytes it returns are used, and one byte of the buffer is kept
// spare. For example, "/usr/local/bin/kestrel-watch" gives "/usr/local/bin". A failed read, or a
// target with no slash, gives "".
std::string WatcherDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string dir(path, static_cast<std::size_t>(n));
  const std::size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "" : dir.substr(0, slash);
}

// Prints the resolved setup for --check-config. Apart from the access() test and the listing of
// logs present, it only reads the config and site. An empty configPath is printed as the default
// paths.
void PrintPlan(const watch::WatchConfig& config, const watch::BbsSite& site) {
  std::printf("kestrel:      %s\n", config.kestrel.c_str());
  std::printf("workdir:      %s\n", config.workdir.c_str());
  std::printf("KESTREL.CFG:  %s\n",
              site.configPath.empty() ? "none: the default paths" : site.configPath.c_str());
  std::printf("deadline:     %d s a run\n", config.deadlineSeconds);
  for (const auto& [letter, dir] : config.drives) {
    std::printf("drive %c:      %s (KESTREL_DRIVE_%c)\n", letter, dir.c_str(), letter);
  }
  std::printf("master path:  %s -> %s\n", site.masterDos.c_str(), site.masterLinux.c_str());
  // Only kind 0 is described as one run at a time; any other value is described as runs that may
  // overlap.
  std::printf("network kind: %u%s\n", site.networkKind,
              site.networkKind == 0 ? " (no locks: one run at a time)"
                                    : " (runs of different nodes may overlap)");
  std::printf("following:    %s\n", watch::ChooseFollowMode(config, site).why.c_str());
  for (const watch::NodeConfig& node : config.nodes) {
    const std::string log = watch::ActivityLogPath(site, node.number);
    // access() tests readability as the user running the check, not the --user given. A missing
    // log is only flagged "(not there yet)" and is not treated as a problem.
    const bool present = access(log.c_str(), R_OK) == 0;
    std::printf("node %-2d       %s%s, outputs \"%s\"%s\n", node.number, log.c_str(),
                present ? "" : " (not there yet)", node.outputsText.c_str(),
                node.nodeOnly ? ", a database of its own" : "");
  }
  // Collects activity logs that exist but belong to no configured node. Each one adds a space and
  // its file name. For example, with nodes 1 and 2 configured and logs present for 1, 2 and 3,
  // only ActivityFileName(3) is added.
  std::string others;
  for (int number : watch::ActivityLogsPresent(site)) {
    bool configured = false;
    for (const watch::NodeConfig& node : config.nodes) configured |= node.number == number;
    if (!configured) {
      others += ' ';
      others += watch::ActivityFileName(number);
    }
  }
  if (!others.empty()) std::printf("also added when the day is rebuilt:%s\n", others.c_str());
  for (const watch::DailyConfig& daily : config.dailies) {
    std::printf("daily:        %02d:%02d, node %d, outputs \"%s\"\n", daily.hour, daily.minute,
                daily.node, daily.outputsText.c_str());
  }
  if (config.web) {
    std::printf("web page:     %s into %s%s%s\n", config.web->program.c_str(),
                config.web->dir.c_str(), config.web->argsText.empty() ? "" : ", with ",
                config.web->argsText.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string configFile;
  bool checkOnly = false;
  std::string userName;
  bool userGiven = false;
  // Arguments are read in order, so an unknown option before --help still ends with exit 2. --help
  // or --version stops at once, without looking at what follows.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("kestrel-watch %s\n", std::string(app::kVersionText).c_str());
      return 0;
    }
    if (arg == "--check-config") {
      checkOnly = true;
    } else if (arg == "--user" && i + 1 < argc) {
      userName = argv[++i];
      userGiven = true;
    } else if (arg == "--config" && i + 1 < argc) {
      configFile = argv[++i];
    } else if (arg.rfind("--config=", 0) == 0) {
      configFile = std::string(arg.substr(9));
    } else {
      std::fprintf(stderr, "kestrel-watch: %s %s\n", std::string(arg).c_str(),
                   arg == "--config" ? "needs a file name"
                   : arg == "--user" ? "needs a user name"
                                     : "is not an option");
      PrintUsage(stderr);
      return kExitUsage;
    }
  }
  // Without --check-config nothing uses the user, so giving one is a usage error.
  if (userGiven && !checkOnly) {
    std::fputs("kestrel-watch: --user goes with --check-config\n", stderr);
    PrintUsage(stderr);
    return kExitUsage;
  }
  watch::RunUser user;
  // The user is resolved before the --config check. A bad --user is therefore reported, with exit
  // 2, even when --config is missing. When --user is absent, userName stays empty.
  if (checkOnly) {
    std::string message;
    if (!watch::FindRunUser(userName, user, message)) {
      std::fprintf(stderr, "kestrel-watch: --user: %s\n", message.c_str());
      return kExitUsage;
    }
  }
  if (configFile.empty()) {
    std::fputs("kestrel-watch: --config FILE is needed\n", stderr);
    PrintUsage(stderr);
    return kExitUsage;
  }

  // An unset PATH is passed as an empty search path instead of a null pointer.
  const char* path = std::getenv("PATH");
  watch::ProgramSearch search{WatcherDirectory(), path ? path : ""};
  watch::WatchSetup setup;
  std::string message;
  // A bad configuration exits with 2, and an unusable site exits with 1, matching the documented
  // exit codes.
  switch (watch::LoadWatchSetup(configFile, search, nullptr, setup, message)) {
    case watch::SetupResult::kBadConfig:
      std::fprintf(stderr, "kestrel-watch: %s\n", message.c_str());
      return kExitUsage;
    case watch::SetupResult::kSiteUnusable:
      std::fprintf(stderr, "kestrel-watch: %s\n", message.c_str());
      return kExitFailure;
    case watch::SetupResult::kLoaded:
      break;
  }
  // Every run would refuse a shared database whose locks stay on this machine.
  if (setup.site.networkKind == 2) {
    const platform::ShareCheck share = platform::CheckShareForNodes(setup.site.masterLinux);
    // A refusal ends both a check and a watch with exit 1. A one-machine result only prints a note
    // and carries on.
    if (share.result == platform::ShareCheck::Result::kRefused) {
      std::fprintf(stderr, "kestrel-watch: %s\n",
                   platform::ShareRefusalText(setup.site.masterLinux, share).c_str());
      return kExitFailure;
    }
    if (share.result == platform::ShareCheck::Result::kOneMachine) {
      std::fprintf(stderr, "kestrel-watch: %s\n", platform::OneMachineNoteText(share).c_str());
    }
  }
  // A check prints the plan and then every finding. Any problem gives exit 1, and warnings alone
  // still give 0. The watcher is never started.
  if (checkOnly) {
    PrintPlan(setup.config, setup.site);
    std::printf("permissions:  as user %s (uid %u)\n", user.name.c_str(),
                static_cast<unsigned>(user.uid));
    bool problems = false;
    for (const watch::Finding& finding : watch::CheckRunNeeds(setup, user)) {
      std::printf("%s %s\n", finding.problem ? "problem:" : "warning:", finding.text.c_str());
      problems |= finding.problem;
    }
    return problems ? kExitFailure : 0;
  }
  // The setup loaded above is moved into the watcher, and the watcher's return value becomes the
  // exit code.
  return watch::RunWatcher(configFile, search, std::move(setup));
}
