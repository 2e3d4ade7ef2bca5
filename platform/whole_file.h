#pragma once
// Files written whole beside files that others read: the bytes go to a new temporary file in
// the target's directory (a name nobody can predict, created with O_EXCL and O_NOFOLLOW, so a
// planted file or link there is never written through), are flushed, and the file is renamed
// over the target; the directory is flushed last. A reader sees the old file or the new one,
// never a part; a crash leaves at most a temporary file, which a later write removes once it is
// old. The target itself, when it is a symbolic link, is replaced by the file (not followed).
#include <string>
#include <string_view>

namespace platform {

// What a whole write did: 0 when the file is in place, else the errno value of the step that
// failed (ENOSPC for a full disk), which `step` names ("create", "write", "flush", "rename").
// On failure the temporary file is removed and the target is as it was.
struct WholeFileResult {
  int error = 0;
  std::string step;
  bool Ok() const { return error == 0; }
  std::string Reason() const;  // "write: No space left on device"
};

// `name` is a DOS name or a Linux path; `mode` the new file's permissions (before the umask).
WholeFileResult WriteFileWhole(std::string_view name, std::string_view bytes, unsigned mode = 0644);

// Removes the temporary files that WriteFileWhole left for `name` (a run killed while writing)
// once they are older than `maxAgeSeconds`; younger ones may belong to a write under way.
void RemoveStaleWholeFileTemps(std::string_view name, long maxAgeSeconds);

// The prefix of the temporary files for a file named `base` (no directory): "." + base + ".new-".
std::string WholeFileTempPrefix(std::string_view base);

}  // namespace platform
