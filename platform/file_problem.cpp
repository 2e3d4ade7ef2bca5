#include "platform/file_problem.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "platform/dos_name.h"
#include "platform/safe_open.h"

namespace platform {
namespace {

thread_local int lastSystemError = 0;

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the system says about the path: the error given, or the one a look at it gives now.
std::string Reason(const std::string& path, int err) {
  if (err == 0) {
    // Refusals of the opening rules (safe_open.h) note no system error: what is at the name
    // says why.
    if (std::string kind = NotRegularReason(path); !kind.empty()) return kind;
    if (std::string link = UntrustedLinkReason(path); !link.empty()) return link;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "a directory, not a file" : "";
    err = errno;
  }
  if (err == ENOENT) {
    // The nearest directory on the way that is missing says more than "no such file".
    std::string dir = ParentOfPath(path);
    if (IsDirectory(dir)) return "no such file";
    while (dir != "/" && dir != "." && !IsDirectory(ParentOfPath(dir))) dir = ParentOfPath(dir);
    return "no such directory " + dir;
  }
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

int LastSystemError() {
  return lastSystemError;
}

void NoteSystemError(int err) {
  lastSystemError = err;
}

std::vector<std::string> DescribeFileProblem(std::string_view name, int err) {
  std::vector<std::string> lines;
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) {
    lines.push_back(std::string(name) + ": not a name this system can map to a Linux path");
  } else {
    std::string line = *path == name ? *path : std::string(name) + " -> " + *path;
    std::string reason = Reason(*path, err);
    if (!reason.empty()) line += ": " + reason;
    lines.push_back(line);
  }
  if (std::optional<std::string> note = UnmappedDriveNote(name)) lines.push_back(*note);
  return lines;
}

std::vector<std::string> DescribeReadProblem(std::string_view name, std::int64_t offset, int err) {
  std::vector<std::string> lines = DescribeFileProblem(name, err);
  if (offset >= 0) lines.front() += " (reading at offset " + std::to_string(offset) + ")";
  return lines;
}

}  // namespace platform
