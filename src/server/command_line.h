// What the server's command line asks for.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace morvalen {

struct CommandLine {
  enum class Mode {
    StandAlone,  ///< no argument: listen on the configured port
    Inetd,       ///< one argument: serve the socket with that descriptor number
    Version,     ///< --version
    Help,        ///< --help
    Invalid,     ///< an unknown "--" option or more than one argument
  };
  Mode mode = Mode::StandAlone;
  std::string argument;  ///< the inetd socket's text, or the offending option
};

/// Reads the arguments after the program name. Any single argument that is not a known "--"
/// option selects inetd mode; its number is read when the socket is taken over.
CommandLine ParseCommandLine(std::span<const char* const> arguments);

/// The --help text.
std::string UsageText(std::string_view program);

}  // namespace morvalen
