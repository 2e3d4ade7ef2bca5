/*
 * Turns a display file's rows into HTML, either as a whole page (RenderHtml) or as a "<pre>"
 * fragment (RenderHtmlScreen) whose matching style rules come from ScreenStyle. Each text row
 * becomes spans whose class names are built from a cell's attribute: "f" plus the foreground
 * digit, "b" plus a background digit unless that is black, and "blink" when the attribute's top
 * bit is set. ScreenStyle defines exactly those classes, so a page that embeds the fragment must
 * also embed its style. Glyphs come from the code page 437 table as Unicode text.
 */
#include "platform/cp437_glyphs.h"
#include "tools/preview/renderers.h"

namespace preview {
namespace {

// The 16 colours of the PC's text mode, in its order.
constexpr const char* kPcColours[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
// Lower-case digits. Classes and ScreenStyle both build class names from this table, so ".fe" in
// the style is the same class that Classes writes for attribute 0x0E.
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

// Used for the page title and for the glyphs of codes below 0x80. Every other byte passes through
// unchanged, including each byte of a multi-byte UTF-8 glyph.
void AppendHtmlEscaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
  }
}

// An empty scope styles the whole body. Otherwise every rule is put under the scope, for example
// "#screen pre{...}", so the rules touch nothing else on a larger page.
std::string ScreenStyle(std::string_view scope) {
  // A rule's selector under the scope.
  const auto sel = [&](std::string_view rule) {
    return scope.empty() ? std::string(rule) : std::string(scope) + " " + std::string(rule);
  };
  std::string css = scope.empty() ? std::string("body{background:#000;color:#aaaaaa;margin:1em}\n")
                                  : std::string(scope) + "{background:#000;color:#aaaaaa}\n";
  css += sel("pre") +
         "{font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",\"Courier New\",monospace;"
         "font-size:16px;line-height:1;margin:0}\n";
  css += sel("hr.page") + "{border:0;border-top:1px dashed #555555;margin:.6em 0;width:80ch}\n";
  css += sel(".pause") + "{color:#555555}\n";
  css += sel(".blink") + "{animation:blink 1s step-end infinite}\n";
  // Keyframe names are not selectors, so this rule is written without the scope.
  css += "@keyframes blink{50%{color:transparent}}\n";
  for (int i = 0; i < 16; ++i) {
    css += sel(std::string(".f") + kHexDigits[i]) + "{color:" + kPcColours[i] + "}\n";
  }
  // Only backgrounds 1 to 7 get a class. Black is already the container's colour, and bit 0x80 is
  // the blink bit, not part of the background colour.
  for (int i = 1; i < 8; ++i) {
    css += sel(std::string(".b") + kHexDigits[i]) + "{background:" + kPcColours[i] + "}\n";
  }
  return css;
}

namespace {

// The classes of one attribute: foreground, background unless black, blink.
std::string Classes(std::uint8_t attr) {
  // Example: attribute 0x9E gives "fe b1 blink". The foreground takes all 4 low bits, (0x9E >> 4)
  // & 7 gives background 1, and bit 0x80 adds "blink".
  std::string classes = std::string("f") + kHexDigits[attr & 0x0F];
  if ((attr >> 4) & 7) classes += std::string(" b") + kHexDigits[(attr >> 4) & 7];
  if (attr & 0x80) classes += " blink";
  return classes;
}

// Each run of cells with the same attribute becomes one span. A row with no cells adds nothing.
void AppendTextRow(std::string& out, const Row& row) {
  for (std::size_t i = 0; i < row.cells.size();) {
    const std::uint8_t attr = row.cells[i].attr;
    out += "<span class=\"" + Classes(attr) + "\">";
    for (; i < row.cells.size() && row.cells[i].attr == attr; ++i) {
      const std::uint8_t code = row.cells[i].code;
      // Glyphs of codes below 0x80 may be "&", "<", ">" or a quote, so they are escaped. Glyphs of
      // codes 0x80 and above are appended as they are.
      if (code < 0x80) {
        std::string glyph;
        platform::AppendCp437Glyph(glyph, code);
        for (char c : glyph) AppendHtmlEscaped(out, c);
      } else {
        platform::AppendCp437Glyph(out, code);
      }
    }
    out += "</span>";
  }
}

}  // namespace

std::string RenderHtmlScreen(const std::vector<Row>& rows) {
  std::string out = "<pre>";
  for (const Row& row : rows) {
    switch (row.kind) {
      case RowKind::kText:
        AppendTextRow(out, row);
        out += '\n';
        break;
      case RowKind::kPause:
        out += "<span class=\"pause\">[pause]</span>\n";
        break;
      case RowKind::kPageBreak:
        // A page break closes the current block, draws a dashed rule and opens a new block, so
        // each screen sits in a "<pre>" of its own.
        out += "</pre>\n<hr class=\"page\">\n<pre>";
        break;
    }
  }
  out += "</pre>\n";
  return out;
}

std::string RenderHtml(const std::vector<Row>& rows, std::string_view title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  for (char c : title) AppendHtmlEscaped(out, c);
  out += "</title>\n<style>\n" + ScreenStyle("") + "</style>\n</head>\n<body>\n";
  // The whole page is the fragment under the unscoped style rules.
  out += RenderHtmlScreen(rows);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace preview
