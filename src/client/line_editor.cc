/*
 * Reads command lines from a terminal through the editline library, with history and Tab
 * completion. The constructor builds one State, hands its address to the editor as client data and
 * binds the key functions, which get it back through StateOf while Read waits in el_gets.
 * Interrupt reaches Read only through the `interrupted` flag, and Complete takes its matches from
 * CompleteWord. Read does not add to the history: the caller passes the lines worth keeping to
 * Remember, which also writes the file.
 */
#include "client/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace morvalen::client {
namespace {

constexpr int kHistorySize = 1000;

// Makes `directory` and its missing parents, private to the user as state directories are.
void MakeDirectories(const std::string& directory) {
  // The search starts at 1 so that the leading '/' does not yield an empty name. /a/b/c makes /a,
  // then /a/b, then the whole path once no slash is left. Results are ignored because a directory
  // that already exists is the usual case.
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    ::mkdir(directory.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

}  // namespace

// Lives on the heap behind state_, so its address stays the same for as long as the editor holds
// it as client data.
struct LineEditor::State {
  std::string prompt;
  std::vector<std::string> words;
  std::string history_file;
  EditLine* editor = nullptr;
  History* history = nullptr;
  // Set by the Ctrl-C key function and cleared at the start of each Read.
  bool interrupted = false;
};

namespace {

// Works only once the constructor has set EL_CLIENTDATA.
LineEditor::State* StateOf(EditLine* editor) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  return static_cast<LineEditor::State*>(data);
}

// Points into State's own string, so nothing is allocated for a prompt and `prompt` has to outlive
// the editor.
char* Prompt(EditLine* editor) { return StateOf(editor)->prompt.data(); }

// Ctrl-C: the line typed so far is dropped and a fresh prompt follows.
unsigned char Interrupt(EditLine* editor, int) {
  // CC_NEWLINE ends el_gets as if the line had been entered; the flag lets Read tell this from a
  // real line.
  StateOf(editor)->interrupted = true;
  std::fputs("^C\n", stdout);
  return CC_NEWLINE;
}

// Tab: completes the first word of the line among the command names.
unsigned char Complete(EditLine* editor, int) {
  const LineInfo* line = el_line(editor);
  // The library's buffer has no terminating NUL, so the cursor marks the end. Text behind the
  // cursor plays no part in the completion.
  const std::string before(line->buffer, line->cursor);
  const std::size_t start = before.find_first_not_of(" \t");
  const std::string word = start == std::string::npos ? "" : before.substr(start);
  if (word.find_first_of(" \t") != std::string::npos) return CC_ERROR;  // not the first word
  const Completion completion = CompleteWord(StateOf(editor)->words, word);
  if (completion.candidates.empty()) return CC_ERROR;
  if (completion.candidates.size() == 1) {
    // With one candidate `common` is the whole word: "he" completed to "help" inserts "lp" and a
    // space, ready for the arguments.
    const std::string rest = completion.common.substr(word.size()) + " ";
    el_insertstr(editor, rest.c_str());
    return CC_REFRESH;
  }
  // Several candidates first extend the word as far as they agree; they are listed only when that
  // adds nothing.
  if (completion.common.size() > word.size()) {
    el_insertstr(editor, completion.common.substr(word.size()).c_str());
    return CC_REFRESH;
  }
  std::string list = "\n";
  for (const std::string& candidate : completion.candidates) list += candidate + "  ";
  list += "\n";
  std::fputs(list.c_str(), stdout);
  // The list has moved the cursor off the edited line, so prompt and line have to be drawn again
  // in full.
  return CC_REDISPLAY;
}

}  // namespace

std::string DefaultHistoryFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is passed over as if the variable were unset.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/morvalen/history";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.local/state/morvalen/history";
  // With an empty name the history stays in memory: the constructor loads nothing and Remember
  // returns before writing.
  return std::string();
}

// `common` starts as the first match, and each later match cuts it at the first difference: "load"
// and "list" leave "l". An empty prefix matches every word.
Completion CompleteWord(const std::vector<std::string>& words, const std::string& prefix) {
  Completion completion;
  for (const std::string& word : words) {
    if (!word.starts_with(prefix)) continue;
    if (completion.candidates.empty()) {
      completion.common = word;
    } else {
      std::size_t same = 0;
      while (same < completion.common.size() && same < word.size() &&
             completion.common[same] == word[same]) {
        ++same;
      }
      completion.common.resize(same);
    }
    completion.candidates.push_back(word);
  }
  return completion;
}

LineEditor::LineEditor(std::string prompt, std::vector<std::string> words, std::string history_file)
    : state_(std::make_unique<State>()) {
  state_->prompt = std::move(prompt);
  state_->words = std::move(words);
  state_->history_file = std::move(history_file);
  HistEvent event;
  state_->history = history_init();
  history(state_->history, &event, H_SETSIZE, kHistorySize);
  // A line equal to the one just before it is not entered again.
  history(state_->history, &event, H_SETUNIQUE, 1);
  if (!state_->history_file.empty()) {
    // The result is ignored, so a file that does not exist yet simply leaves the history empty.
    history(state_->history, &event, H_LOAD, state_->history_file.c_str());
  }
  EditLine* editor = el_init("morvalen-cli", stdin, stdout, stderr);
  state_->editor = editor;
  // Set before the prompt and the key functions, which all find their State through it.
  el_set(editor, EL_CLIENTDATA, state_.get());
  el_set(editor, EL_EDITOR, "emacs");
  // The library handles signals itself while a line is read, so that it can keep the terminal's
  // modes and display in order.
  el_set(editor, EL_SIGNAL, 1);
  el_set(editor, EL_PROMPT, &Prompt);
  el_set(editor, EL_HIST, history, state_->history);
  // The wide form: the narrow one copies the names into memory that el_end never frees.
  el_wset(editor, EL_ADDFN, L"morvalen-complete", L"complete a command name", &Complete);
  // The function has to be added under this name before a key can be bound to it.
  el_set(editor, EL_BIND, "^I", "morvalen-complete", nullptr);
  el_wset(editor, EL_ADDFN, L"morvalen-interrupt", L"drop the line", &Interrupt);
  el_set(editor, EL_BIND, "^C", "morvalen-interrupt", nullptr);
  // While a line is edited Ctrl-C is a key for the editor rather than a signal; while a command
  // runs it still interrupts the program.
  el_set(editor, EL_SETTY, "-d", "-isig", nullptr);
}

LineEditor::~LineEditor() {
  // The editor goes first because it was given the history in EL_HIST; State itself is freed after
  // both.
  el_end(state_->editor);
  history_end(state_->history);
}

std::optional<std::string> LineEditor::Read() {
  state_->interrupted = false;
  int count = 0;
  const char* line = el_gets(state_->editor, &count);
  // Tested before `line`, so that Ctrl-C is not taken for the end of input, whatever el_gets
  // returned.
  if (state_->interrupted) return std::string();
  if (line == nullptr || count <= 0) return std::nullopt;
  // The buffer belongs to the library, so the text is copied out before the line end is cut off.
  std::string text(line, static_cast<std::size_t>(count));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void LineEditor::Remember(const std::string& line) {
  HistEvent event;
  history(state_->history, &event, H_ENTER, line.c_str());
  const std::string& file = state_->history_file;
  if (file.empty()) return;
  const std::size_t slash = file.rfind('/');
  // A bare file name, or a file directly under "/", needs no directory made.
  if (slash != std::string::npos && slash > 0) MakeDirectories(file.substr(0, slash));
  // Lines may hold values: the file is the user's alone.
  platform::UniqueFd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // H_SAVE writes the whole history, not just the new line. If the file could not be opened, the
  // line is remembered in memory only.
  if (created) history(state_->history, &event, H_SAVE, file.c_str());
}

}  // namespace morvalen::client
