// Command lines as git and crudini users type them: options anywhere, values that start with "-".
#pragma once

#include <string>
#include <vector>

#include "client/result.h"

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace morvalen::client {

/// Reorders `arguments` (without the program name) for `app` so that its parser reads them the
/// way people mean them: options of the tool and of the subcommand may come anywhere after the
/// subcommand's name; "--" ends the options. The result is the tool's options, the subcommand,
/// its options, then "--" and the positional arguments in their order. Lists without a known
/// subcommand are left for the parser to judge. kInvalidArgument for an argument before "--"
/// that starts with "-" but is no option of the tool or the subcommand ("--stdn"): a mistyped
/// option must not become a stored value. "-" alone and negative numbers ("-1") are arguments.
Result<std::vector<std::string>> ArrangeArguments(const CLI::App& app,
                                                  std::vector<std::string> arguments);

/// The message for `error`, which parsing arranged arguments with `app` threw: the parser's own,
/// except for arguments left over, which it would list backwards and with the "--" that
/// ArrangeArguments put in ("unexpected argument 'd'").
std::string ParseErrorMessage(const CLI::App& app, const CLI::ParseError& error);

}  // namespace morvalen::client
