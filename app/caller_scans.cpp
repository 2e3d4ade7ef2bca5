// The scans record today's calls in the callers database; until it exists they are empty steps.
#include "app/caller_scans.h"

namespace app {

void ScanAllCallers() {}
void ScanLastCaller() {}

}  // namespace app
