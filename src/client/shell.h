// The interactive session of morvalen-cli: the subcommands, and protocol lines only when asked
// for with ":" or "raw", so that a typing error is never sent to the server.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/commands.h"
#include "client/output.h"

namespace morvalen::client {

/// Splits a shell line into words: blanks (space, tab) separate words; '...' and "..." quote
/// (quotes join with adjacent text; a backslash is an ordinary character, as in C:\DATA).
/// kInvalidArgument for a quote that is not closed.
Result<std::vector<std::string>> SplitWords(std::string_view line);

/// True when `word` names a subcommand the shell runs (get, set, ls, ...).
bool IsShellCommand(std::string_view word);

/// What the shell's "help" prints: its subcommands with their arguments, then its own words.
std::string ShellHelp();

/// The words a shell line may start with: its subcommands, then help, raw, quit and exit. Tab
/// completes them; suggestions come from them, the first of equally close ones winning.
std::vector<std::string> ShellWords();

/// The command name closest to `word` (at most two edits, a swap of neighbours counting one),
/// or empty when none is close.
std::string SuggestCommand(std::string_view word);

/// Runs one shell line on `client`: a subcommand; "help"; ":LINE" or "raw LINE", which sends
/// LINE as a protocol line and writes the reply lines. An unknown first word sends nothing and
/// is a usage error. Leading blanks are ignored. Returns the exit status of the line.
int RunShellLine(Client& client, std::string_view line, Output& output,
                 const Presentation& presentation = {});

struct ShellOptions {
  Presentation presentation;
  std::string history_file;  ///< history on a terminal; none when empty
  /// A new logged-in connection to the same server, for when the server closed an idle one.
  std::function<Result<Client>()> reconnect;
};

/// Runs lines from standard input (with line editing, history and completion on a terminal)
/// until its end, "quit" or "exit", or the connection's end. Returns 3 when the connection was
/// lost; otherwise, reading a script (standard input not a terminal), the highest status of its
/// lines (so a failed line fails the script even when "quit" follows), and 0 on a terminal.
/// Lines after a protocol Q are errors. P lines never enter the history. When the server has
/// closed the connection before a line (an idle time-out), `reconnect` runs once for that line,
/// the working directory and selections are restored, and the line runs on the new connection.
int RunShell(Client& client, Output& output, const ShellOptions& options = {});

}  // namespace morvalen::client
