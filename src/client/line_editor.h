// Line editing for the interactive shell on a terminal: history kept in a file, Tab completing
// command names, Ctrl-C discarding the line being typed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::client {

/// Where the shell keeps its history: $XDG_STATE_HOME/morvalen/history, else
/// ~/.local/state/morvalen/history; empty when neither variable is set.
std::string DefaultHistoryFile();

/// The command names that complete `prefix`, and the longest text they all start with.
struct Completion {
  std::vector<std::string> candidates;
  std::string common;
};
Completion CompleteWord(const std::vector<std::string>& words, const std::string& prefix);

/// A line editor on the terminal at standard input and output. Used by one thread.
class LineEditor {
 public:
  /// `words` are what Tab completes as the first word of a line. `history_file` (none when
  /// empty) is read now and written, mode 0600, after every line remembered.
  LineEditor(std::string prompt, std::vector<std::string> words, std::string history_file);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// The next line without its line end; nullopt at the end of input (Ctrl-D on an empty line).
  /// Ctrl-C gives an empty line, whatever had been typed.
  std::optional<std::string> Read();
  /// Adds `line` to the history (and its file).
  void Remember(const std::string& line);

  struct State;  // the editor's own, and what its key functions reach

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morvalen::client
