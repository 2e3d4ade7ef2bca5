#pragma once
// The presenter draws the virtual screen on the terminal when standard output is one.
namespace platform::kit {

// Standard output is a terminal of at least 80 x 25 cells (decided at start-up).
bool StdoutIsTerminal();
// Ordinary text is about to go to the terminal: bring it up to date first; afterwards the
// terminal's cursor is wherever that text leaves it.
void BeforeOrdinaryOutput();
void PresenterReset();  // start-up: nothing is taken as drawn yet

}  // namespace platform::kit
