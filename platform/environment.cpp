/*
 * Looks a variable up by its name with a..z upper-cased; an empty name, or one holding '=' or a
 * NUL byte, gives nullopt without calling getenv.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace platform {

std::optional<std::string> GetEnvironment(std::string_view name) {
  std::string upper(name);
  if (upper.empty() || upper.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const char* value = getenv(upper.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
