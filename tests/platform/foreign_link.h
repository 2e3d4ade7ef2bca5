#pragma once
// Plants a symbolic link as another user, as someone who may write a shared BBS directory
// would. Needs root (the suite runs as root); tests skip without it.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace platform_test {

inline constexpr uid_t kOtherUser = 65534;  // nobody

// Creates `link` pointing at `target` as user `uid`, whose directory must let that user add
// names. True when the link was made.
inline bool PlantLinkAs(uid_t uid, const std::string& target, const std::string& link) {
  const pid_t child = fork();
  if (child == 0) {
    const gid_t gid = static_cast<gid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(2);
    }
    _exit(symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform_test
