// The interactive session of morvalen-cli: protocol lines with their replies, and subcommands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/output.h"

namespace morvalen::client {

/// Splits a shell line into words: blanks (space, tab) separate words; '...' and "..." quote
/// (quotes join with adjacent text; a backslash is an ordinary character, as in C:\DATA).
/// kInvalidArgument for a quote that is not closed.
Result<std::vector<std::string>> SplitWords(std::string_view line);

/// True when `word` names a subcommand the shell runs itself (get, set, ls, ...). Those names
/// are lower case; a protocol line starts with an upper-case letter (Ls, FAPP.INI, V) or uses
/// letters no subcommand starts with.
bool IsShellCommand(std::string_view word);

/// Runs one shell line on `client`: a subcommand, "help", or a protocol line sent as it is with
/// the reply lines written to `output`. Returns the subcommand's exit status (0 for protocol
/// lines that got a reply), or 3 when the connection is lost.
int RunShellLine(Client& client, std::string_view line, Output& output);

/// Reads lines from standard input (with line editing and history on a terminal) until its end,
/// "quit" or "exit", or the connection's end, running each with RunShellLine. Returns 0, or 3
/// when the connection was lost.
int RunShell(Client& client, Output& output);

}  // namespace morvalen::client
