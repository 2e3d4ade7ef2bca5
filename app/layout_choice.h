#pragma once
// The run's layout: the built-in one, or the sysop's file that /F names in the Kestrel
// directory. A layout with a mistake is refused: the file is written in the built-in layout,
// the run still ends with 0 (a watcher must not run it again and again for it), and
// KESTREL.ERR says what is wrong once a day for each node.
#include <memory>
#include <string>
#include <string_view>

#include "app/layout.h"

namespace app {

// Null for the built-in layout.
std::shared_ptr<const Layout> RunLayout();

// Logs `message` in KESTREL.ERR unless this node has logged it there today.
void LogOncePerNodeAndDay(std::string_view message);

// "Non-Fatal Error.  Layout X refused; the built-in layout is used."
std::string LayoutRefusedMessage(std::string_view file);

}  // namespace app
