// Where morvalen-cli takes the password from. Never from a plain argument: it would show in the
// process list.
#pragma once

#include <optional>
#include <string>

#include "client/result.h"

namespace morvalen::client {

/// The environment variable that holds the password.
inline constexpr const char* kPasswordVariable = "MORVALEN_PASSWORD";

/// The password: the first line of `file` when given; else the value of MORVALEN_PASSWORD when it
/// is set (even empty); else, when standard input is a terminal, a line typed at a prompt on
/// standard error without echo; else the empty password. One trailing LF or CR LF is removed.
/// kInvalidArgument when the file cannot be read.
Result<std::string> ObtainPassword(const std::optional<std::string>& file);

/// The first line of `text` without its LF or CR LF.
std::string FirstLine(const std::string& text);

}  // namespace morvalen::client
