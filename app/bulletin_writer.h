#pragma once
// The display file the BBS shows its callers.
namespace app {

void WriteBulletin();

}  // namespace app
