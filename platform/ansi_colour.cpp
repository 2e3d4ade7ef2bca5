#include "platform/ansi_colour.h"

namespace platform::kit {

std::string AnsiSgr(Attr attr) {
  // PC colour order is black, blue, green, cyan, red, magenta, brown, grey; ANSI swaps
  // blue and red, cyan and yellow.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const int fgCode = (fg < 8 ? 30 : 90) + kAnsi[fg & 7];
  return "\x1b[0;" + std::to_string(fgCode) + ";" + std::to_string(40 + kAnsi[bg]) + "m";
}

}  // namespace platform::kit
