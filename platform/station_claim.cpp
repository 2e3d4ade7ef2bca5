/*
 * Takes a station's claim byte on an open file with a non-waiting open-file-description lock, and
 * lists others' claims by asking the kernel again and again for the first conflicting lock in the
 * claim range, each answer moving the search past the lock it reported.
 */
#include "platform/station_claim.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// These errors mean the file system cannot carry byte-range locks, so TakeClaim lets the open go
// on without a claim.
bool Unsupported(int err) {
  return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP;
}

}  // namespace

int TakeClaim(DosFile& file, int station) {
  if (!file.IsOpen()) return kDosInvalidHandle;
  if (station < 0 || station >= kClaimSlots) return kDosInvalidAccess;
  struct flock fl {};
  // A read-only descriptor cannot take a write lock, so read-only opens claim shared.
  fl.l_type = file.IsReadOnly() ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kClaimOffset + static_cast<std::uint64_t>(station));
  fl.l_len = 1;
  fl.l_pid = 0;  // required by open-file-description locks
  if (fcntl(file.Descriptor(), F_OFD_SETLK, &fl) == 0) return kDosOk;
  const int err = errno;
  if (err == EAGAIN || err == EACCES) return kDosLockViolation;
  if (Unsupported(err)) return kDosOk;
  return DosErrorFromErrno(err);
}

bool ClaimsHeld(const DosFile& file, std::vector<HeldClaim>& held) {
  held.clear();
  if (!file.IsOpen()) return false;
  // Each question names the first lock from `from` on that conflicts with an exclusive one:
  // one call for each claim held, and one more.
  std::uint64_t from = kClaimOffset;
  const std::uint64_t end = kClaimOffset + kClaimSlots;
  while (from < end) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(from);
    fl.l_len = static_cast<off_t>(end - from);
    fl.l_pid = 0;
    if (fcntl(file.Descriptor(), F_OFD_GETLK, &fl) != 0) return false;
    // F_UNLCK means no lock conflicts in the rest of the range.
    if (fl.l_type == F_UNLCK) break;
    const std::uint64_t start =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(fl.l_start), from);
    // A length of 0 runs to the end of the file, covering every remaining slot. Example: a lock at
    // kClaimOffset+3 of length 2 adds stations 3 and 4, and the search resumes at kClaimOffset+5.
    const std::uint64_t stop =
        fl.l_len == 0 ? end
                      : std::min<std::uint64_t>(end, static_cast<std::uint64_t>(fl.l_start) +
                                                         static_cast<std::uint64_t>(fl.l_len));
    for (std::uint64_t at = start; at < stop; ++at) {
      // A reported read lock is a shared claim.
      held.push_back({static_cast<int>(at - kClaimOffset), fl.l_type == F_WRLCK});
    }
    from = stop;
  }
  return true;
}

}  // namespace platform
