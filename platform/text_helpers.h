#pragma once
// Text helpers for code page 437 text: numbers to and from text, padding, centring, upper
// case, trimming, and the text as UTF-8. They touch no screen.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string IntToText(long value);
std::string CharString(std::size_t n, char c);
std::string PadLeft(std::string_view text, std::size_t width);     // right-justify
std::string CentreText(std::string_view text, std::size_t width);  // (width-len) div 2 in front
std::string UpperCase(std::string_view text);                      // a-z and cp437 accents
// Number from text, trailing blanks dropped; false when it is not a decimal integer.
bool TextToInt(std::string_view text, long& value);
// A command line's number: decimal digits only (no sign, no blanks), at most `max`.
std::optional<unsigned> DigitsToNumber(std::string_view text, unsigned max);
std::string Trim(std::string_view text);  // characters of code 32 and below, both ends
// Code page 437 text as UTF-8, every one of the 256 codes to a printable glyph.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace platform
