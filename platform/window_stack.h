#pragma once
// What the rest of the screen kit needs of the window stack: where output goes now.
#include "platform/virtual_screen.h"

namespace platform::kit {

struct Cursor {
  int col = 1, row = 1;  // in the coordinates of the current area
};

Rect CurrentArea();  // the current window's text area, or the whole screen
Cursor& CurrentCursor();
bool WindowsShown();
bool CurrentHidesCursor();
void ForgetShownWindows();  // start-up: every window counts as hidden, nothing restored

}  // namespace platform::kit
