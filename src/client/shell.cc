#include "client/shell.h"

#include <editline/readline.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "client/commands.h"

namespace morvalen::client {
namespace {

constexpr const char* kCommands[] = {"get", "set",   "del", "apps", "keys", "dump",
                                     "ls",  "mkdir", "mv",  "rm",   "post"};

// A shell line is at most this long; the server's own limit is 16 MiB by default.
constexpr std::size_t kMaxLine = 32u << 20;

constexpr const char kHelp[] =
    "Commands: get set del apps keys dump ls mkdir mv rm post (COMMAND --help for each),\n"
    "help, quit. Any other line is sent to the server as it is and its reply printed, for\n"
    "example: Fapp.ini  AMyApp  KMyKey  V  S  O4,2  W414243  LC:/  C C:/DATA\n"
    "(a protocol line starts with its command letter, in upper case for L, M, R, D...).\n";

int RunCommand(Client& client, const std::vector<std::string>& words, Output& output) {
  CLI::App app("Shell command", "");
  Request request;
  AddCommands(app, request, true);
  app.require_subcommand(1, 1);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    if (code == 0) {
      output.Out(out.str());
      return 0;
    }
    return Report(Error{ErrorKind::kInvalidArgument, e.what()}, output);
  }
  return RunRequest(client, request, "", output);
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
  return std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands);
}

int RunShellLine(Client& client, std::string_view line, Output& output) {
  const std::size_t first = line.find_first_not_of(" \t");
  const std::string_view start =
      first == std::string_view::npos ? std::string_view() : line.substr(first);
  const std::string_view word = start.substr(0, start.find_first_of(" \t"));
  if (word == "help") {
    output.Out(kHelp);
    return 0;
  }
  if (IsShellCommand(word)) {
    Result<std::vector<std::string>> words = SplitWords(start);
    if (!words) return Report(words.error(), output);
    return RunCommand(client, *words, output);
  }
  Result<std::vector<std::string>> replies = client.Raw(line);
  if (!replies) return Report(replies.error(), output);
  std::string text;
  for (const std::string& reply : *replies) text += reply + "\n";
  output.Out(text);
  return 0;
}

int RunShell(Client& client, Output& output) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  if (terminal) {
    rl_readline_name = "morvalen-cli";
    output.Out("Type help for the commands, quit to leave.\n");
  }
  for (;;) {
    std::string line;
    if (terminal) {
      std::unique_ptr<char, decltype(&std::free)> read(readline("morvalen> "), &std::free);
      if (!read) break;
      line = read.get();
      if (line.find_first_not_of(" \t") != std::string::npos) add_history(read.get());
    } else {
      bool too_long = false;
      if (!ReadPlainLine(line, too_long)) break;
      if (too_long) {
        Report(Error{ErrorKind::kInvalidArgument, "line too long, skipped"}, output);
        continue;
      }
      if (line.ends_with('\r')) line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line == "quit" || line == "exit") break;
    const int status = RunShellLine(client, line, output);
    if (status == 3) return 3;
    if (line == "Q" || line == "q") break;  // the server ends the session
  }
  return 0;
}

}  // namespace morvalen::client
