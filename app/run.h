#pragma once
// One run of Kestrel: the fixed sequence from start-up to the farewell line.
#include <string>
#include <string_view>
#include <vector>

namespace app {

constexpr std::string_view kFarewellLine = "Thank you for using Kestrel!";
constexpr std::string_view kCreditLine =
    "Kestrel for Linux - today's callers for Wildcat BBS nodes";

// Runs the whole sequence with the program's arguments (without the program name). Returns
// the exit code of a normal end, 0; every error path ends the program with code 1.
int RunKestrel(std::vector<std::string> args);

// Restores the text attribute saved at start.
void RestoreStartTextAttr();

}  // namespace app
