#include "platform/dos_name.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dir_handles.h"

namespace platform {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The directory a drive letter stands for: $KESTREL_DRIVE_X, or / when unset or empty.
std::string DriveRoot(char letter) {
  std::string var = "KESTREL_DRIVE_";
  var += AsciiUpper(letter);
  const char* value = getenv(var.c_str());
  if (value == nullptr || *value == '\0') return "/";
  return value;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Paths found as written, remembered for a few seconds: a run resolves the same directories
// and files many times, and on a network file system each look is a round trip to the server.
// Absence is never remembered (other nodes create files: the dialog file, the day's database),
// and a path remembered as present resolves to the same spelling whether it is still there or
// not, so only a name respelt in another letter case within those seconds goes unseen.
constexpr auto kKnownFor = std::chrono::seconds(5);

struct KnownPaths {
  std::mutex mutex;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> seen;
};

KnownPaths& Known() {
  static KnownPaths known;
  return known;
}

// `directory`: the path must be a directory for the name to resolve further, so its handle is
// opened for the calls that follow (platform/dir_handles), which looks at it as well.
bool Exists(const std::string& path, bool directory) {
  KnownPaths& known = Known();
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(known.mutex);
    const auto it = known.seen.find(path);
    if (it != known.seen.end() && now - it->second < kKnownFor) return true;
  }
  struct stat st;
  bool there = false;
  if (directory && path[0] == '/' && KeepDirectoryHandle(path)) {
    there = true;
  } else if (!directory || errno != ENOENT) {
    // Not a directory (or not one this user may open): whatever is there still counts.
    there = StatAt(path, st, false) == 0;
  }
  std::lock_guard<std::mutex> guard(known.mutex);
  if (there && path[0] == '/') {  // a relative path means another file after a chdir
    // A long-running program (the watcher) resolves ever new names: the map stays small.
    if (known.seen.size() >= 4096) known.seen.clear();
    // The directories on the way are there too: a Linux path of a file found, resolved again,
    // looks at none of them.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      known.seen[path.substr(0, slash)] = now;
    }
    known.seen[path] = now;
  } else {
    known.seen.erase(path);
  }
  return there;
}

// The spelling of `name` inside `dir`: as written when it exists so, else the entry that
// differs only in letter case (the smallest in byte order when several do, so the choice
// never depends on directory order), else nothing.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view name,
                                     bool directory) {
  std::string exact = Join(dir.empty() ? "." : dir, name);
  if (Exists(exact, directory)) return std::string(name);
  std::optional<std::string> best;
  ForEachDirectoryEntry(dir.empty() ? "." : dir, [&](std::string_view entry, unsigned char) {
    if (EqualIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  });
  return best;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string ParentOfPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::optional<char> DriveLetterOf(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return AsciiUpper(name[0]);
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> Translate(std::string_view name, bool lastAsWritten) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;

  // The fixed part the components are resolved under, and how far ".." may climb.
  std::string base;
  std::string_view rest = name;
  bool rooted = true;  // ".." stops at the base (a drive's root, or /)
  if (const std::optional<char> drive = DriveLetterOf(name)) {
    base = DriveRoot(*drive);
    rest = name.substr(2);
  } else if (name[0] == '/') {
    base = "/";
  } else if (name[0] == '\\') {
    base = DriveRoot(CurrentDrive());
  } else {
    rooted = false;  // relative to the current directory
  }
  // A colon anywhere else has no meaning in a DOS name (Linux absolute paths may hold one).
  if (name[0] != '/' && rest.find(':') != std::string_view::npos) return std::nullopt;

  std::vector<std::string> parts;  // resolved components below the base
  std::size_t climbs = 0;          // leading ".." of a relative name
  bool resolving = true;           // false once a component matched nothing
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::string_view comp = rest.substr(start, i - start);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!rooted) {
        ++climbs;
      }
      // A name that stopped matching may match again after climbing back out of it.
      resolving = true;
      continue;
    }
    std::string dir = base;
    for (std::size_t c = 0; c < climbs; ++c) dir = Join(dir, "..");
    for (const std::string& p : parts) dir = Join(dir, p);
    // The last component, unless a separator after it makes the name a directory's.
    if (lastAsWritten && i == rest.size()) {
      parts.push_back(std::string(comp));
      continue;
    }
    // A component with more of the name after it must be a directory.
    std::optional<std::string> found =
        resolving ? FindEntry(dir, comp, i < rest.size()) : std::nullopt;
    if (!found) resolving = false;
    parts.push_back(found ? *found : std::string(comp));
  }

  std::string path = base;
  for (std::size_t c = 0; c < climbs; ++c) path = Join(path, "..");
  for (const std::string& p : parts) path = Join(path, p);
  // push_back rather than assigning "." keeps GCC 12 at -O3 from a false -Wrestrict report.
  if (path.empty()) path.push_back('.');
  if (IsSeparator(name.back()) && path.back() != '/') path += '/';
  if (path.size() >= PATH_MAX) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> ToLinuxPath(std::string_view name) {
  return Translate(name, false);
}

std::optional<std::string> ToLinuxPathLastAsWritten(std::string_view name) {
  return Translate(name, true);
}

std::optional<std::string> UnmappedDriveNote(std::string_view name) {
  std::optional<char> drive = DriveLetterOf(name);
  if (!drive && !name.empty() && name[0] == '\\') drive = CurrentDrive();
  if (!drive) return std::nullopt;
  const std::string var = std::string("KESTREL_DRIVE_") + *drive;
  const char* value = getenv(var.c_str());
  if (value != nullptr && *value != '\0') return std::nullopt;
  return var + " is not set, so " + std::string(1, *drive) + ": is the root directory /";
}

char CurrentDrive() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 'C';
  std::string_view here = cwd;
  char best = 'C';
  std::size_t bestLength = 0;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string var = std::string("KESTREL_DRIVE_") + letter;
    const char* value = getenv(var.c_str());
    if (value == nullptr || *value == '\0') continue;
    char resolved[PATH_MAX];
    if (realpath(value, resolved) == nullptr) continue;
    std::string_view root = resolved;
    bool prefix = root == "/" || (here.substr(0, root.size()) == root &&
                                  (here.size() == root.size() || here[root.size()] == '/'));
    if (prefix && (!found || root.size() > bestLength)) {
      best = letter;
      bestLength = root.size();
      found = true;
    }
  }
  return best;
}

}  // namespace platform
