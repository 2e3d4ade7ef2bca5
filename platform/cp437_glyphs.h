#pragma once
// Code page 437 glyphs as UTF-8, one code at a time (the presenter and the transcript).
#include <cstdint>
#include <string>

namespace platform {

void AppendCp437Glyph(std::string& out, std::uint8_t code);

}  // namespace platform
