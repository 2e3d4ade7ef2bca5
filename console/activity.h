#pragma once
// The console windows of a run: the backdrop, the activity window with its three panes and
// the error window with its countdown, and the error noises.
#include <string_view>

namespace console {

enum Pane : int { kStatusLine = 1, kCallerLine = 2, kRetryLine = 3 };

bool OpenConsole();                        // creates the windows; false on failure
void ShowStartDisplay(std::string_view banner, std::string_view credit);
void ShowActivity(std::string_view text, int line);
void ErrorCountdown(std::string_view message);
void ErrorTick();
void WaitNextSecond();
void CloseConsole();
void SetSilentMode(bool silent);
bool SilentMode();

}  // namespace console
