#include "tools/preview/renderers.h"

namespace preview {
namespace {

// The PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in ANSI's order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The form DOS terminals and art tools read: reset, bold for a bright foreground, blink for a
// background of 8 to F, then the two colours.
std::string DosSgr(std::uint8_t attr) {
  std::string sgr = "\x1b[0;";
  if (attr & 0x08) sgr += "1;";
  if (attr & 0x80) sgr += "5;";
  sgr += std::to_string(30 + kAnsiColour[attr & 7]) + ";" +
         std::to_string(40 + kAnsiColour[(attr >> 4) & 7]) + "m";
  return sgr;
}

}  // namespace

std::string RenderAnsi(const std::vector<Row>& rows) {
  std::string out = "\x1b[0m";
  bool haveAttr = false;
  std::uint8_t attr = 0;
  for (const Row& row : rows) {
    if (row.kind != RowKind::kText) continue;
    for (const Cell& cell : row.cells) {
      if (!haveAttr || cell.attr != attr) out += DosSgr(cell.attr);
      haveAttr = true;
      attr = cell.attr;
      out += static_cast<char>(cell.code);
    }
    // A full row has already moved the cursor to the next one, as on a DOS screen.
    if (row.cells.size() < static_cast<std::size_t>(kScreenColumns)) out += "\r\n";
  }
  out += "\x1b[0m";
  return out;
}

}  // namespace preview
