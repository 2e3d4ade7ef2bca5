#pragma once
// The pictures of a display file's rows (see display_screen.h), one renderer a file.
#include <string>
#include <string_view>
#include <vector>

#include "tools/preview/display_screen.h"

namespace preview {

// For a terminal: UTF-8 glyphs and ANSI colours; a pause is a dim "[pause]" row and a page
// break a dim "[new page]" row. Without `colours`: the same as plain text, no escape sequence
// at all, each row without its trailing blanks.
std::string RenderTerminal(const std::vector<Row>& rows, bool colours = true);

// An ANSI art file: code page 437 bytes, CR LF, colours as DOS select-graphic-rendition
// sequences (bold for the bright foregrounds, blink for the backgrounds 8 to F). Pauses and page
// breaks are left out: the rows of every screen follow one another.
std::string RenderAnsi(const std::vector<Row>& rows);

// One self-contained HTML page titled `title`: the 16 PC colours, glyphs as Unicode, each
// screen in a block of its own, pauses as dim "[pause]" rows.
std::string RenderHtml(const std::vector<Row>& rows, std::string_view title);
// The same screens as a fragment for a page of one's own ("<pre>" blocks), and their style
// rules, each under the CSS selector `scope` (empty: for a page of their own).
std::string RenderHtmlScreen(const std::vector<Row>& rows);
std::string ScreenStyle(std::string_view scope);
// Appends the character with &, <, > and " written as HTML entities.
void AppendHtmlEscaped(std::string& out, char c);

// A picture drawn from RenderAnsi's file in the PC's 8 x 16 text font: 80 columns (640 pixels)
// wide, 16 pixels a row, blinking backgrounds shown steady. Empty rows at the end are not
// drawn. False with a reason when it cannot be drawn.
constexpr std::size_t kMaxPictureRows = 5000;
bool RenderPng(const std::vector<Row>& rows, std::string& png, std::string& error);

}  // namespace preview
