/*
 * Sorts the program's arguments into one mode and, as a separate step, turns an inetd argument
 * into a descriptor number. The first step only classifies and keeps the text, so a number out of
 * range shows up when ParseInetdSocket reads that text later. The usage text is built here too.
 */
#include "server/command_line.h"

namespace morvalen {

CommandLine ParseCommandLine(std::span<const char* const> arguments) {
  using Mode = CommandLine::Mode;
  if (arguments.empty()) return {Mode::StandAlone, {}};
  const std::string_view first = arguments[0];
  // These two win whatever follows them, while "--set-password" with a further argument falls
  // through to Invalid.
  if (first == "--version") return {Mode::Version, {}};
  if (first == "--help") return {Mode::Help, {}};
  if (first == "--set-password" && arguments.size() == 1) return {Mode::SetPassword, {}};
  if (arguments.size() > 1 || first.starts_with("--")) return {Mode::Invalid, std::string(first)};
  return {Mode::Inetd, std::string(first)};
}

std::optional<std::uint32_t> ParseInetdSocket(std::string_view argument) {
  constexpr std::size_t kArgumentBuffer = 80;
  std::size_t position = 0;
  while (position < argument.size() && argument[position] == ' ') ++position;
  std::uint64_t socket = 0;
  for (; position < argument.size() && argument[position] >= '0' && argument[position] <= '9';
       ++position) {
    socket = socket * 10 + static_cast<std::uint64_t>(argument[position] - '0');
    // Tested after each digit, so the 64-bit value stays far from wrapping however many digits
    // follow.
    if (socket > 0xFFFFFFFFu) return std::nullopt;
  }
  // `position` counts the blanks and digits consumed: 80 blanks and "3" make 81 characters and are
  // refused, 79 blanks and "3" make exactly 80 and pass.
  if (position >= kArgumentBuffer && argument.size() > kArgumentBuffer) return std::nullopt;
  return static_cast<std::uint32_t>(socket);
}

std::string UsageText(std::string_view program) {
  std::string text;
  text += "Usage: ";
  text += program;
  text +=
      " [SOCKET | OPTION]\n"
      "Serves INI files and file-system commands over a line-oriented TCP protocol.\n"
      "Runs in its data directory (the current directory), where Morvalen.ini lives.\n"
      "\n"
      "  (no argument)   listen on the configured port (ServerPort, default 3560)\n"
      "  SOCKET          inetd mode: serve the already connected socket with this\n"
      "                  descriptor number (0 under inetd or a systemd socket unit)\n"
      "  --set-password  read a new password from standard input and store its hash\n"
      "                  in Morvalen.ini (created with its defaults if missing)\n"
      "  --help          show this text and exit\n"
      "  --version       show the version and exit\n";
  return text;
}

}  // namespace morvalen
