#include "platform/ansi_colour.h"
#include "platform/cp437_glyphs.h"
#include "tools/preview/renderers.h"

namespace preview {
namespace {

constexpr std::uint8_t kBlink = 0x80;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[0;2m";

std::string Sgr(std::uint8_t attr) {
  std::string sgr = platform::kit::AnsiSgr(attr);
  if (attr & kBlink) sgr.insert(sgr.size() - 1, ";5");
  return sgr;
}

}  // namespace

std::string RenderTerminal(const std::vector<Row>& rows, bool colours) {
  if (!colours) {
    std::string out;
    for (const Row& row : rows) {
      if (row.kind == RowKind::kPause) out += "[pause]";
      if (row.kind == RowKind::kPageBreak) out += "[new page]";
      for (const Cell& cell : row.cells) platform::AppendCp437Glyph(out, cell.code);
      // The blanks that only carried a background colour are of no use without it.
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    }
    return out;
  }
  std::string out;
  for (const Row& row : rows) {
    switch (row.kind) {
      case RowKind::kPause:
        out += std::string(kDim) + "[pause]";
        break;
      case RowKind::kPageBreak:
        out += std::string(kDim) + "[new page]";
        break;
      case RowKind::kText: {
        bool first = true;
        std::uint8_t attr = 0;
        for (const Cell& cell : row.cells) {
          if (first || cell.attr != attr) out += Sgr(cell.attr);
          first = false;
          attr = cell.attr;
          platform::AppendCp437Glyph(out, cell.code);
        }
        break;
      }
    }
    // Each row ends in the terminal's own colours, so nothing bleeds into the next prompt.
    out += kReset;
    out += '\n';
  }
  return out;
}

}  // namespace preview
