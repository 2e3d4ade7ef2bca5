#pragma once
// The two scans of today's calls in the node's activity log.
namespace app {

// Both keep the write lock they took: the run goes on to walk the day for its display file (or,
// in a rebuild, to the next log) in the same hold.
void ScanAllCallers();  // /A, /A+ and each log of /R
void ScanLastCaller();  // /L

}  // namespace app
