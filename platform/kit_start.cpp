#include "platform/keyboard_input.h"
#include "platform/terminal_presenter.h"
#include "platform/window_stack.h"

namespace platform {

void KitStart() {
  kit::ForgetShownWindows();
  kit::ClearCells(0x07);
  SetTextAttr(0x07);
  kit::SetNormalCursorOn(true);
  kit::PresenterReset();
  kit::KeyboardStart();
}

void KitReReadDisplay(bool /*useShadowScreen*/) {
  // No multitasker's shadow buffer here; the terminal is simply drawn afresh.
  kit::PresenterReset();
}

}  // namespace platform
