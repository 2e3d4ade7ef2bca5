#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of an environment variable, looked up by its upper-case name; nullopt when unset.
std::optional<std::string> GetEnvironment(std::string_view name);

}  // namespace platform
