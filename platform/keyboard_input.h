#pragma once
// Start-up of the keyboard: standard input in raw, non-blocking mode when it is a terminal.
namespace platform::kit {

void KeyboardStart();

}  // namespace platform::kit
