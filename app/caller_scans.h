#pragma once
// The two scans of today's calls in the node's activity log.
namespace app {

void ScanAllCallers();  // /A and /A+
void ScanLastCaller();  // /L

}  // namespace app
