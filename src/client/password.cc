#include "client/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace morvalen::client {
namespace {

// A password is short; more than this is not a password file.
constexpr std::size_t kMaxPasswordFile = 64 * 1024;

// Reads from `fd` until `stop` (when not NUL), the end or `limit` bytes.
std::optional<std::string> ReadUpTo(int fd, std::size_t limit, char stop) {
  std::string text;
  char buffer[512];
  while (text.size() < limit) {
    const std::size_t want = stop != '\0' ? 1 : std::min(sizeof buffer, limit - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (stop != '\0' && buffer[0] == stop) break;
  }
  return text;
}

std::string Prompt() {
  static constexpr char kPrompt[] = "Password: ";
  (void)!::write(STDERR_FILENO, kPrompt, sizeof kPrompt - 1);
  termios saved{};
  const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios no_echo = saved;
    no_echo.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &no_echo);
  }
  const std::optional<std::string> line = ReadUpTo(STDIN_FILENO, 4096, '\n');
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  (void)!::write(STDERR_FILENO, "\n", 1);
  return FirstLine(line.value_or(""));
}

}  // namespace

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

Result<std::string> ObtainPassword(const std::optional<std::string>& file) {
  if (file) {
    platform::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    std::optional<std::string> text;
    if (fd) text = ReadUpTo(fd.get(), kMaxPasswordFile, '\0');
    if (!text) {
      return Error{ErrorKind::kInvalidArgument,
                   "cannot read password file '" + *file + "': " + std::strerror(errno)};
    }
    return FirstLine(*text);
  }
  if (const char* value = std::getenv(kPasswordVariable)) return std::string(value);
  if (::isatty(STDIN_FILENO) == 1) return Prompt();
  return std::string();
}

}  // namespace morvalen::client
