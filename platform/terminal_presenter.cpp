#include "platform/terminal_presenter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/ansi_colour.h"
#include "platform/cp437_glyphs.h"
#include "platform/terminal_restore.h"
#include "platform/window_stack.h"

namespace platform {
namespace {

struct PresenterState {
  bool active = false;      // has drawn on the terminal since start-up
  bool drawnValid = false;  // `drawn` is what the terminal shows
  Cell drawn[kScreenRows][kScreenCols];
  bool cursorShown = true;
  bool terminalDecided = false;
  bool terminal = false;  // standard output is a terminal of at least 80 x 25
};

PresenterState& State() {
  static PresenterState state;
  return state;
}

void MoveTo(std::string& out, int col, int row) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

namespace kit {

// The console needs 80 x 25 cells: on a smaller terminal it would wrap and scroll into a
// garble, so such a terminal gets the plain transcript, as a pipe does. A terminal that does
// not tell its size counts as large enough. Decided once at start-up, so that a resize in the
// middle of a run does not switch between the two.
bool StdoutIsTerminal() {
  PresenterState& s = State();
  if (!s.terminalDecided) {
    s.terminalDecided = true;
    winsize size{};
    s.terminal = ::isatty(STDOUT_FILENO) == 1 &&
                 (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
                  size.ws_row == 0 || (size.ws_col >= kScreenCols && size.ws_row >= kScreenRows));
  }
  return s.terminal;
}

void BeforeOrdinaryOutput() {
  if (State().active) Present();
}

void PresenterReset() {
  State().drawnValid = false;
  State().terminalDecided = false;
}

}  // namespace kit

bool KitDrawsToTerminal() {
  return kit::StdoutIsTerminal();
}

void Present() {
  if (!kit::StdoutIsTerminal()) return;
  PresenterState& s = State();
  std::string out;
  if (!s.active) {
    s.active = true;
    s.drawnValid = false;
    kit::InstallTerminalRestore();
    out += "\x1b[0m\x1b[H\x1b[2J";
  }
  int atCol = 0, atRow = 0;  // where the terminal's cursor is; 0 when not known
  int lastAttr = -1;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell c = ScreenCell(col, row);
      Cell& d = s.drawn[row - 1][col - 1];
      if (s.drawnValid && d.ch == c.ch && d.attr == c.attr) continue;
      if (atRow != row || atCol != col) MoveTo(out, col, row);
      if (lastAttr != c.attr) {
        out += kit::AnsiSgr(c.attr);
        kit::NoteColourSet(true);
        lastAttr = c.attr;
      }
      AppendCp437Glyph(out, c.ch);
      d = c;
      atRow = row;
      atCol = col < kScreenCols ? col + 1 : 0;  // the last column leaves the cursor pending
    }
  }
  s.drawnValid = true;
  if (lastAttr != -1) out += "\x1b[0m";

  const kit::Rect area = kit::CurrentArea();
  const kit::Cursor cur = kit::CurrentCursor();
  const int col = std::min(area.x1 + cur.col - 1, area.x2);
  const int row = std::min(area.y1 + cur.row - 1, area.y2);
  MoveTo(out, col, row);
  const bool show = kit::NormalCursorOn() && !kit::CurrentHidesCursor();
  if (show != s.cursorShown) {
    out += show ? "\x1b[?25h" : "\x1b[?25l";
    s.cursorShown = show;
  }
  kit::NoteCursorHidden(!show);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace platform
