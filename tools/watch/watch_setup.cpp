/*
 * Puts a loaded configuration into effect for the process: it replaces the KESTREL_DRIVE_
 * environment variables, then changes into the working directory. LoadWatchSetup loads the
 * configuration file first, enters it, and only then locates the BBS site, because that lookup
 * depends on those drives and the working directory. When entering or locating fails, the previous
 * configuration (if given) is entered again.
 */
#include "tools/watch/watch_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace watch {
namespace {

// The runs see exactly the configured drives: any KESTREL_DRIVE_ variable the watcher was
// started with is replaced.
void SetDrives(const WatchConfig& config) {
  std::vector<std::string> names;
  // The names are collected first and removed afterwards, because unsetenv changes environ while
  // it is being walked. Each name is the text before '=', or the whole entry if it has no '='.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KESTREL_DRIVE_", 14) == 0) {
      const char* eq = std::strchr(*e, '=');
      names.emplace_back(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  for (const auto& [letter, dir] : config.drives) {
    setenv(("KESTREL_DRIVE_" + std::string(1, letter)).c_str(), dir.c_str(), 1);
  }
}

}  // namespace

bool EnterSetup(const WatchConfig& config, std::string& message) {
  SetDrives(config);
  if (chdir(config.workdir.c_str()) != 0) {
    message = "workdir " + config.workdir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

SetupResult LoadWatchSetup(const std::string& file, const ProgramSearch& search,
                           const WatchConfig* current, WatchSetup& setup, std::string& message) {
  ConfigError error;
  if (!LoadWatchConfig(file, search, setup.config, error)) {
    message = FormatConfigError(file, error);
    return SetupResult::kBadConfig;
  }
  // LocateBbsSite runs only after EnterSetup has succeeded, so the site is looked for with the new
  // drives and working directory in place.
  bool entered = EnterSetup(setup.config, message);
  if (entered) entered = LocateBbsSite(setup.site, message);
  if (entered) return SetupResult::kLoaded;
  // With no current configuration, the failed one's drives and working directory may stay in
  // effect.
  if (current != nullptr) {
    std::string ignored;
    EnterSetup(*current, ignored);
  }
  return SetupResult::kSiteUnusable;
}

}  // namespace watch
