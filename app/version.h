#pragma once
// The program's version and compile date texts, shown by the usage screen, the start banner
// and the display file.
#include <string_view>

namespace app {

constexpr std::string_view kVersionText = "3.50";
constexpr std::string_view kCompileDate = "08/01/91";

}  // namespace app
