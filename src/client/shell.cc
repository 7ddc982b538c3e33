#include "client/shell.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "client/arguments.h"
#include "client/line_editor.h"

namespace morvalen::client {
namespace {

// The shell's own words, besides the subcommands it runs.
constexpr const char* kShellWords[] = {"help", "raw", "quit", "exit"};

// A shell line is at most this long; the server's own limit is 16 MiB by default.
constexpr std::size_t kMaxLine = 32u << 20;

// One line of the help: the usage in a column of its own, then what it does.
std::string HelpLine(std::string_view usage, std::string_view summary) {
  constexpr std::size_t kUsageColumn = 26;
  std::string line = "  " + std::string(usage);
  if (!summary.empty()) {
    line.resize(std::max(line.size() + 1, std::size_t{2} + kUsageColumn), ' ');
    line += summary;
  }
  return line + "\n";
}

int RunCommand(Client& client, const std::vector<std::string>& words, Output& output,
               const Presentation& presentation) {
  CLI::App app("Shell command", "");
  Request request;
  AddCommands(app, request, true);
  app.require_subcommand(1, 1);
  auto refuse = [&](const Error& error) {
    if (presentation.json) WriteJsonFailure(presentation, words.front(), error, output);
    return Report(error, output);
  };
  Result<std::vector<std::string>> arranged = ArrangeArguments(app, words);
  if (!arranged) return refuse(arranged.error());
  std::vector<std::string> reversed(arranged->rbegin(), arranged->rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    if (code == 0) {
      output.Out(out.str());
      return 0;
    }
    return refuse(Error{ErrorKind::kInvalidArgument, ParseErrorMessage(app, e)});
  }
  if (std::optional<Error> bad = CheckRequest(request)) return refuse(*bad);
  return RunRequest(client, request, "", output, presentation);
}

// The protocol line a shell line sends (":LINE" or "raw LINE", leading blanks ignored), if any.
std::optional<std::string_view> ProtocolLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  line.remove_prefix(first);
  if (line.front() == ':') return line.substr(1);
  if (line == "raw" || line.starts_with("raw ") || line.starts_with("raw\t")) {
    return line.substr(std::min(line.size(), std::size_t{4}));
  }
  return std::nullopt;
}

// True for a protocol line whose command letter is `letter` (the server reads it in either case).
bool SendsCommand(std::string_view line, char letter) {
  const std::optional<std::string_view> protocol = ProtocolLine(line);
  return protocol && !protocol->empty() &&
         (protocol->front() == letter || protocol->front() == letter - 'A' + 'a');
}

// Reads one line of a non-terminal standard input; false at its end. An over-long line is
// skipped and reported as empty with `too_long` set.
bool ReadPlainLine(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  for (;;) {
    const int c = std::getchar();
    if (c == EOF) return !line.empty() || too_long;
    if (c == '\n') return true;
    if (line.size() >= kMaxLine) {
      too_long = true;
      line.clear();
      continue;
    }
    if (!too_long) line += static_cast<char>(c);
  }
}

// Edits between `a` and `b`: insertions, deletions, substitutions and swaps of neighbours.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string_view Trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  line.remove_prefix(first);
  const std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(0, last + 1);
}

}  // namespace

Result<std::vector<std::string>> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      const std::size_t close = line.find(c, i + 1);
      if (close == std::string_view::npos) {
        return Error{ErrorKind::kInvalidArgument, std::string("unclosed ") + c + " quote"};
      }
      word += line.substr(i + 1, close - i - 1);
      in_word = true;
      i = close;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool IsShellCommand(std::string_view word) {
  const Subcommand* command = FindSubcommand(word);
  return command != nullptr && command->in_shell;
}

std::string ShellHelp() {
  std::string help = "Commands (COMMAND --help tells more):\n";
  for (const Subcommand& command : Subcommands()) {
    if (command.in_shell) help += HelpLine(command.usage, command.summary);
  }
  help += HelpLine(":LINE or raw LINE", "send one protocol line (such as :V) and print the reply");
  return help + HelpLine("help, quit, exit", "");
}

std::vector<std::string> ShellWords() {
  std::vector<std::string> words;
  for (const Subcommand& command : Subcommands()) {
    if (command.in_shell) words.emplace_back(command.name);
  }
  words.insert(words.end(), std::begin(kShellWords), std::end(kShellWords));
  return words;
}

std::string SuggestCommand(std::string_view word) {
  std::string best;
  std::size_t best_distance = 3;
  auto consider = [&](std::string_view name) {
    const std::size_t distance = Distance(word, name);
    if (distance < best_distance && distance < word.size()) {
      best_distance = distance;
      best = name;
    }
  };
  for (const std::string& name : ShellWords()) consider(name);
  return best;
}

int RunShellLine(Client& client, std::string_view line, Output& output,
                 const Presentation& presentation) {
  // Leading blanks are ignored; a protocol line keeps the rest as it is (blanks included).
  if (const std::optional<std::string_view> protocol = ProtocolLine(line)) {
    Request request;
    request.command = "raw";
    request.value = std::string(*protocol);
    if (request.value.ends_with('\r')) request.value.pop_back();
    return RunRequest(client, request, "", output, presentation);
  }
  Result<std::vector<std::string>> words = SplitWords(line);
  if (!words) return Report(words.error(), output);
  if (words->empty()) return 0;
  const std::string& word = words->front();
  if (word == "help") {
    if (words->size() == 1) {
      output.Out(ShellHelp());
      return 0;
    }
    words->erase(words->begin());
    words->push_back("--help");
  }
  const std::string& command = words->front();
  if (IsShellCommand(command)) return RunCommand(client, *words, output, presentation);
  std::string message;
  if (FindSubcommand(command) != nullptr) {
    // A command of the tool that reads standard input or nests: not a typing error.
    message = "'" + command + "' does not run inside the shell; run morvalen-cli " + command;
  } else {
    const std::string suggestion = SuggestCommand(command);
    message = "unknown command '" + command + "'" +
              (suggestion.empty() ? "; type help for the commands"
                                  : "; did you mean '" + suggestion + "'?");
  }
  const Error error{ErrorKind::kInvalidArgument, message};
  if (presentation.json) WriteJsonFailure(presentation, command, error, output);
  return Report(error, output);
}

int RunShell(Client& client, Output& output, const ShellOptions& options) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  std::unique_ptr<LineEditor> editor;
  if (terminal) {
    std::vector<std::string> words = ShellWords();
    std::sort(words.begin(), words.end());
    editor = std::make_unique<LineEditor>("morvalen> ", std::move(words), options.history_file);
    output.Out("Type help for the commands, quit to leave.\n");
  }
  int worst = 0;
  bool ended = false;  // the server ended the session (Q): later lines are not run
  for (;;) {
    std::string line;
    if (editor) {
      std::optional<std::string> read = editor->Read();
      if (!read) {
        output.Out("\n");  // Ctrl-D: the shell's prompt line is ended, as shells do
        break;
      }
      line = std::move(*read);
      // A password never goes into the history, in memory or in its file.
      if (!Trimmed(line).empty() && !SendsCommand(line, 'P')) editor->Remember(line);
    } else {
      bool too_long = false;
      if (!ReadPlainLine(line, too_long)) break;
      if (too_long) {
        worst = std::max(
            worst, Report(Error{ErrorKind::kInvalidArgument, "line too long, skipped"}, output));
        continue;
      }
      if (line.ends_with('\r')) line.pop_back();
    }
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty()) continue;
    if (trimmed == "quit" || trimmed == "exit") break;
    if (ended) {
      const std::string shown =
          SendsCommand(line, 'P') ? std::string("a P line") : std::string(trimmed.substr(0, 40));
      worst = std::max(worst, Report(Error{ErrorKind::kInvalidArgument,
                                           "the session ended with Q; line not run: " + shown},
                                     output));
      continue;
    }
    if (client.PeerClosed() && options.reconnect) {
      // Idle past the server's time-out: connect again before anything of this line is sent,
      // so that nothing is ever sent twice.
      Result<Client> fresh = options.reconnect();
      if (!fresh) return Report(fresh.error(), output);
      if (Status restored = fresh->RestoreSession(client); !restored) {
        (void)Report(restored.error(), output);
        return kExitConnection;  // the lines that follow would run in the wrong place
      }
      client = std::move(*fresh);
      output.Err(
          "the server had closed the connection; connected again, with the working "
          "directory and selections restored");
    }
    const int status = RunShellLine(client, line, output, options.presentation);
    if (status == kExitConnection) return kExitConnection;
    worst = std::max(worst, status);
    if (SendsCommand(line, 'Q') && status == 0) {
      if (terminal) break;  // nothing more can run; a script is told about each later line
      ended = true;
    }
  }
  return terminal ? 0 : worst;
}

}  // namespace morvalen::client
