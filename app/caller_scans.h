#pragma once
// The two scans of today's calls in the node's activity log.
namespace app {

// How the all-callers scan ends: letting go of the write lock (/A, /A+), or keeping it for the
// next log of the same rebuild (/R).
enum class ScanEnd { Unlock, KeepLock };

void ScanAllCallers(ScanEnd end = ScanEnd::Unlock);  // /A and /A+
void ScanLastCaller();  // /L

}  // namespace app
