#pragma once
// The 16 PC text colours of an attribute as an ANSI select-graphic-rendition sequence.
#include <string>

#include "platform/screen_kit.h"

namespace platform::kit {

std::string AnsiSgr(Attr attr);  // foreground low nibble, background bits 4-6 (no blink)

}  // namespace platform::kit
