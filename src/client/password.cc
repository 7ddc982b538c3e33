#include "client/password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/secret_input.h"
#include "platform/unique_fd.h"

namespace morvalen::client {
namespace {

// A password is short; more than this is not a password file.
constexpr std::size_t kMaxPasswordFile = 64 * 1024;
// A typed password is read up to its line end or this many bytes.
constexpr std::size_t kMaxPasswordLine = 4096;

// Reads from `fd` until its end or `limit` bytes.
std::optional<std::string> ReadUpTo(int fd, std::size_t limit) {
  std::string text;
  char buffer[512];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The prompt goes to standard error, so that the password can be asked for while standard output
// is redirected.
std::string Prompt() {
  static constexpr char kPrompt[] = "Password: ";
  (void)!::write(STDERR_FILENO, kPrompt, sizeof kPrompt - 1);
  const std::optional<std::string> line = platform::ReadSecretLine(kMaxPasswordLine);
  // The typed line end was not echoed.
  (void)!::write(STDERR_FILENO, "\n", 1);
  return line.value_or("");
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
    if (fd) text = ReadUpTo(fd.get(), kMaxPasswordFile);
    if (!text) {
      return Error{ErrorKind::kInvalidArgument,
                   "cannot read password file '" + *file + "': " + std::strerror(errno)};
    }
    return FirstLine(*text);
  }
  if (const char* value = std::getenv(kPasswordVariable)) return std::string(value);
  if (platform::StandardInputIsTerminal()) return Prompt();
  return std::string();
}

}  // namespace morvalen::client
