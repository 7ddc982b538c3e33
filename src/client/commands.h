// The subcommands of morvalen-cli: their command-line forms and what they do on a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/client.h"
#include "client/output.h"

namespace CLI {
class App;
}

namespace morvalen::client {

/// Exit statuses of morvalen-cli (a fan-out exits with the highest of its hosts').
inline constexpr int kExitRefused = 1;     ///< the server refused, or what was asked does not exist
inline constexpr int kExitUsage = 2;       ///< bad command line or input
inline constexpr int kExitConnection = 3;  ///< no connection, login refused, connection lost
inline constexpr int kExitOutput = 4;      ///< standard output could not be written

/// One subcommand call, as parsed from the command line (or a shell line).
struct Request {
  std::string command;  ///< subcommand name: "get", "set", ...; empty when none was given
  std::string file, application, key;
  bool has_key = false;  ///< del: KEY was given (an empty one is refused, not "the whole APP")
  std::string value;     ///< set: the VALUE argument
  bool has_value = false;
  std::string path, target;  ///< ls, mkdir, rm: path; mv: path -> target; post: path = event
  bool hex = false;          ///< get: print hex; set: VALUE (or standard input) is hex
  std::optional<std::uint32_t> u32;   ///< set --u32
  bool from_stdin = false;            ///< set --stdin
  bool parents = false;               ///< mkdir -p
  std::string format = "ini";         ///< dump --format: ini, lines or sh
  std::optional<std::string> prefix;  ///< dump --prefix: put before every name of --format sh
  std::optional<std::string> default_value;  ///< get --default: printed when the value is missing
  bool existing = false;  ///< set --existing: refuse to create the file, application or key
};

/// How results are written: as text for people, or one JSON object per command (--json) that
/// names `host`.
struct Presentation {
  bool json = false;
  std::string host;
};

/// What a subcommand found, before it is written as text or JSON (defined in commands.cc).
struct Outcome;

/// One subcommand: everything the tool knows of it, so that the command line, the shell's help,
/// its Tab completion and its suggestions never disagree about which commands there are.
struct Subcommand {
  const char* name;         ///< as typed: "get", "set", ...
  const char* description;  ///< the line of the tool's --help and of the subcommand's own
  const char* usage;        ///< the shell's help: the name and its arguments ("get FILE APP KEY")
  const char* summary;      ///< the shell's help: what it does, and its main options
  /// False for what reads standard input or nests (load, shell): the shell does not offer it.
  bool in_shell;
  bool reads_input;          ///< reads all of standard input before it runs (load)
  bool needs_application;    ///< refuses an empty APP (keys, del)
  bool needs_existing_file;  ///< FILE must exist: reading must not create it
  /// Adds the arguments and options to the subcommand's parser; parsing fills `request`.
  /// `interactive`: a shell line, whose options never read standard input.
  void (*add_arguments)(CLI::App& sub, Request& request, bool interactive);
  /// Runs the request on a logged-in client; `input` holds standard input when reads_input (or
  /// set --stdin). Null for "shell", which the tool runs itself.
  Outcome (*run)(Client& client, const Request& request, const std::string& input);
};

/// Every subcommand, in the order of the tool's --help and the shell's help.
std::span<const Subcommand> Subcommands();

/// The subcommand called `name`, or null.
const Subcommand* FindSubcommand(std::string_view name);

/// Adds the subcommands to `app`; parsing fills `request`. `interactive` leaves out what reads
/// standard input or nests (load, set --stdin, shell), for the shell's own lines.
void AddCommands(CLI::App& app, Request& request, bool interactive);

/// True when the request reads standard input (load, set --stdin).
bool NeedsInput(const Request& request);

/// The usage error of a parsed request, found without a server: an empty or over-long name, a
/// name with a line end or NUL byte, a value given twice or not at all, digits that are not
/// hexadecimal, a --prefix that makes no shell names. `input`: standard input, when NeedsInput.
std::optional<Error> CheckRequest(const Request& request, const std::string& input = "");

/// True when a shell or the dynamic loader gives the variable `name` a meaning of its own
/// (PATH, IFS, LD_PRELOAD...): `dump --format sh` must not assign it.
bool IsReservedShellName(std::string_view name);

/// Runs a parsed request on a logged-in client; `input` holds standard input when NeedsInput.
/// Writes the result (and on failure one message line) and returns the exit status.
int RunRequest(Client& client, const Request& request, const std::string& input, Output& output,
               const Presentation& presentation = {});

/// Writes the JSON object of a failed command (ok false) to `output`.
void WriteJsonFailure(const Presentation& presentation, std::string_view command,
                      const Error& error, Output& output);

/// The exit status for an error of `kind`: 1 for a refusal, 2 for a usage error, 3 otherwise.
int ExitStatus(ErrorKind kind);

/// Writes `error`'s message and returns its exit status.
int Report(const Error& error, Output& output);

}  // namespace morvalen::client
