// Command lines as git and crudini users type them: options anywhere, values that start with "-".
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace morvalen::client {

/// Reorders `arguments` (without the program name) for `app` so that its parser reads them the
/// way people mean them: options of the tool and of the subcommand may come anywhere after the
/// subcommand's name; an argument that is not a known option of either (such as
/// "-rrequirements.txt" or "-1") is a positional argument; "--" ends the options. The result is
/// the tool's options, the subcommand, its options, then "--" and the positional arguments in
/// their order. Arguments before the subcommand, and lists without a known subcommand, are left
/// for the parser to judge.
std::vector<std::string> ArrangeArguments(const CLI::App& app, std::vector<std::string> arguments);

/// The message for `error`, which parsing arranged arguments with `app` threw: the parser's own,
/// except for arguments left over, which it would list backwards and with the "--" that
/// ArrangeArguments put in ("unexpected argument 'd'").
std::string ParseErrorMessage(const CLI::App& app, const CLI::ParseError& error);

}  // namespace morvalen::client
