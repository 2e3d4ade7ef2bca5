#pragma once
// Puts the terminal back as the program found it on every way out: normal exit and the
// signals that end a program (interrupt, terminate, hang-up).
#include <termios.h>

namespace platform::kit {

void InstallTerminalRestore();       // once; later calls do nothing
void NoteCursorHidden(bool hidden);  // the presenter hid (or showed) the terminal's cursor
void NoteColourSet(bool set);        // an attribute other than the terminal's own is active
void NoteRawKeyboard(int fd, const termios* saved);  // nullptr: not raw (any more)
void NoteSpeaker(int fd);                            // -1: no tone can be sounding
void RestoreTerminalNow();  // what the exit paths do; safe in a signal handler

}  // namespace platform::kit
