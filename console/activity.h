#pragma once
// The console windows of a run: the backdrop, the activity window with its three panes and
// the error window with its countdown, and the error noises.
//
// When standard output is not a terminal nothing is drawn; the transcript then carries the
// start banner, every ShowActivity text, every error-window message and the farewell line.
#include <string_view>

namespace console {

enum Pane : int { kStatusLine = 1, kCallerLine = 2, kRetryLine = 3 };

bool OpenConsole();  // creates the windows; false on failure
void ShowStartDisplay(std::string_view banner, std::string_view credit);
void ShowActivity(std::string_view text, int line);
void ErrorCountdown(std::string_view message);
void ErrorTick();
void WaitNextSecond();
void CloseConsole();
void SetSilentMode(bool silent);
bool SilentMode();

// After CloseConsole: clears the screen and writes the farewell line centred on screen row 12,
// leaving the cursor at the start of row 13.
void ShowFarewell(std::string_view text);

// True while the backdrop or the activity window is on the screen.
bool ConsoleWindowsUp();

// Hides and releases the activity and backdrop windows and the kit's stack of shown windows:
// the part of CloseConsole that the fatal error path shares.
void ReleaseConsoleWindows();

}  // namespace console
