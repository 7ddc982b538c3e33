// Where a host path really leads, symbolic links and ".." resolved.
#pragma once

#include <optional>
#include <string>

namespace morvalen::platform {

/// The absolute path, free of symbolic links, "." and "..", that `path` names: realpath(3) of the
/// path when it exists, else realpath(3) of its directory followed by its last component (a file
/// that is yet to be created). nullopt when neither can be resolved.
std::optional<std::string> RealPathOf(const std::string& path);

/// True when the real path `inner` is `root` itself or lies below it (both from RealPathOf).
bool IsAtOrBelow(const std::string& inner, const std::string& root);

}  // namespace morvalen::platform
