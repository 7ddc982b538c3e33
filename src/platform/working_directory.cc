/*
 * Lets getcwd allocate a buffer as long as the path needs, then copies it and frees it.
 */
#include "platform/working_directory.h"

#include <unistd.h>

#include <memory>

namespace morvalen::platform {

std::optional<std::string> CurrentDirectoryPath() {
  std::unique_ptr<char, decltype(&::free)> path(::getcwd(nullptr, 0), &::free);
  if (!path) return std::nullopt;
  return std::string(path.get());
}

}  // namespace morvalen::platform
