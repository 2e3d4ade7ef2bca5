#pragma once
// Claims: one lock byte for each station above the presence mark (offset 2^62 + 1 + station),
// where no DOS program ever looks. A process holds its station's claim on a file from the
// open to the close: exclusive when it opened the file for writing, shared when read-only.
// So two processes of one station never work on the files at once, while processes of other
// stations are not affected. The lock goes with the open file (an open-file-description lock):
// closing the file gives it back, and a killed process leaves nothing behind.
#include <cstdint>
#include <vector>

#include "platform/dos_file.h"

namespace platform {

inline constexpr std::uint64_t kClaimOffset = kPresenceMarkOffset + 1;
inline constexpr int kClaimSlots = 256;

// Takes the station's claim on the open file without waiting. kDosLockViolation while another
// process (or another open of this one) holds a claim that excludes it. A file system without
// byte-range locks cannot carry claims: the file is used without one.
int TakeClaim(DosFile& file, int station);

struct HeldClaim {
  int station = 0;
  bool exclusive = false;
};
// The claims others hold on the open file (their own claim on it excluded), in station order.
// False when the file system cannot tell.
bool ClaimsHeld(const DosFile& file, std::vector<HeldClaim>& held);

}  // namespace platform
