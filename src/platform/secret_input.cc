/*
 * Reads one line from standard input with unbuffered reads, holding an echo guard for the duration
 * when the input is a terminal. The guard's destructor puts the saved settings back when the
 * function returns.
 */
#include "platform/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace morvalen::platform {
namespace {

// Turns terminal echo off for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadSecretLine(std::size_t limit) {
  std::optional<EchoOff> echo_off;
  if (StandardInputIsTerminal()) echo_off.emplace();
  std::string line;
  char c;
  bool any = false;
  while (line.size() < limit) {
    // One byte per call, so that this loop takes nothing past the newline.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Tells an empty line, returned as "", from end of input, which gives nullopt.
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace morvalen::platform
