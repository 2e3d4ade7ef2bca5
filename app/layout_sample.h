#pragma once
// A layout tried on sample callers: what a display file in it looks like, before the sysop
// puts it to use (kestrel-preview --layout).
#include <string>

#include "app/layout.h"

namespace app {

// The display file of `layout` listing a small sample day (or, with `lastCallers`, the last
// callers across two days), for board `boardName`.
std::string SampleBulletin(std::shared_ptr<const Layout> layout, bool lastCallers,
                           const std::string& boardName = "THE SAMPLE BOARD");

}  // namespace app
