// Standard output of the program: into the current window while windows are shown, else
// ordinary text; and the transcript when nothing is drawn.
#include <unistd.h>

#include <cstdio>

#include "platform/ansi_colour.h"
#include "platform/cp437_glyphs.h"
#include "platform/terminal_presenter.h"
#include "platform/window_stack.h"

namespace platform {
namespace {

void WriteStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void ScrollUp(const kit::Rect& area, Attr attr) {
  for (int row = area.y1; row < area.y2; ++row) {
    for (int col = area.x1; col <= area.x2; ++col) {
      const Cell c = kit::GetCell(col, row + 1);
      kit::PutCell(col, row, c.ch, c.attr);
    }
  }
  kit::FillRect(kit::Rect{area.x1, area.y2, area.x2, area.y2}, ' ', attr);
}

// Into the current window at its cursor: cut at the window's width, a new line at the
// bottom scrolls the window up.
void WriteIntoWindow(std::string_view text) {
  const kit::Rect area = kit::CurrentArea();
  kit::Cursor& cur = kit::CurrentCursor();
  for (char c : text) {
    switch (c) {
      case '\a':
        WriteStdout("\a");
        break;
      case '\r':
        cur.col = 1;
        break;
      case '\n':
        cur.col = 1;
        if (cur.row < area.Height()) {
          ++cur.row;
        } else {
          ScrollUp(area, TextAttr());
        }
        break;
      case '\b':
        if (cur.col > 1) --cur.col;
        break;
      default:
        if (cur.col <= area.Width()) {
          kit::PutCell(area.x1 + cur.col - 1, area.y1 + cur.row - 1, static_cast<std::uint8_t>(c),
                       TextAttr());
          ++cur.col;
        }
        break;
    }
  }
  Present();
}

}  // namespace

void ClearWindow() {
  kit::FillRect(kit::CurrentArea(), ' ', TextAttr());
  kit::CurrentCursor() = kit::Cursor{};
  Present();
}

void GotoXY(int col, int row) {
  const kit::Rect area = kit::CurrentArea();
  if (col < 1 || row < 1 || col > area.Width() || row > area.Height()) return;
  kit::CurrentCursor() = kit::Cursor{col, row};
  Present();
}

void WriteCentred(std::string_view text, int row, Attr attr) {
  const kit::Rect area = kit::CurrentArea();
  if (row < 1 || row > area.Height()) return;
  const int width = area.Width();
  const int len = static_cast<int>(text.size());
  const int start = area.x1 + (len < width ? (width - len) / 2 : 0);
  kit::PutText(text, area.y1 + row - 1, start, area.x2, attr);
  Present();
}

void NormalCursor() {
  kit::SetNormalCursorOn(true);
  Present();
}

void ConsoleWrite(std::string_view text) {
  if (kit::WindowsShown()) {
    WriteIntoWindow(text);
    return;
  }
  if (!kit::StdoutIsTerminal()) {
    WriteStdout(text);
    return;
  }
  kit::BeforeOrdinaryOutput();
  // The usual grey on black is left to the terminal's own colours.
  if (TextAttr() == 0x07) {
    WriteStdout(text);
  } else {
    WriteStdout(kit::AnsiSgr(TextAttr()) + std::string(text) + "\x1b[0m");
  }
}

void ConsoleWriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  ConsoleWrite(line);
}

void TranscriptLine(std::string_view text) {
  if (kit::StdoutIsTerminal()) return;
  std::string line;
  for (char c : text) AppendCp437Glyph(line, static_cast<std::uint8_t>(c));
  line += '\n';
  WriteStdout(line);
}

}  // namespace platform
