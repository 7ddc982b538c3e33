// What the server's command line asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvalen {

struct CommandLine {
  enum class Mode {
    StandAlone,   ///< no argument: listen on the configured port
    Inetd,        ///< one argument: serve the socket with that descriptor number
    Version,      ///< --version
    Help,         ///< --help
    SetPassword,  ///< --set-password: store a new password read from standard input
    Invalid,      ///< an unknown "--" option or more than one argument
  };
  Mode mode = Mode::StandAlone;
  std::string argument;  ///< the inetd socket's text, or the offending option
};

/// Reads the arguments after the program name. Any single argument that is not a known "--"
/// option selects inetd mode; its number is read when the socket is taken over.
CommandLine ParseCommandLine(std::span<const char* const> arguments);

/// The socket number of an inetd-mode argument: leading blanks are skipped and the decimal
/// digits that follow are read; an argument without digits means socket 0. nullopt when the
/// number does not fit 32 bits, or when the first 80 characters are all blanks and digits and
/// more follow (a number too long to be meant).
std::optional<std::uint32_t> ParseInetdSocket(std::string_view argument);

/// The --help text.
std::string UsageText(std::string_view program);

}  // namespace morvalen
