// Reading a secret from standard input.
#pragma once

#include <optional>
#include <string>

namespace morvalen::platform {

/// Reads one line from standard input, without echo when it is a terminal, and removes one
/// trailing LF or CR LF. At most `limit` bytes are read. nullopt when nothing could be read.
std::optional<std::string> ReadSecretLine(std::size_t limit);

/// True when standard input is a terminal.
bool StandardInputIsTerminal();

}  // namespace morvalen::platform
