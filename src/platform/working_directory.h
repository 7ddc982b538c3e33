// The process's current directory.
#pragma once

#include <optional>
#include <string>

namespace morvalen::platform {

/// The absolute path of the current directory; nullopt when it cannot be had (removed, too long).
std::optional<std::string> CurrentDirectoryPath();

}  // namespace morvalen::platform
