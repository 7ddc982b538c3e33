/*
 * Turns one received line into one handler call; the login check comes after the table lookup, so
 * it overrides whatever handler the letter chose.
 */
#include "session/dispatch.h"

#include <algorithm>
#include <string_view>

namespace morvalen {

bool DispatchCommand(const CommandTable& table, Session& session, std::span<char> line) {
  const std::size_t length = std::find(line.begin(), line.end(), '\0') - line.begin();
  const std::string_view text(line.data(), length);

  char letter = length > 0 ? line[0] : '\0';
  if (letter >= 'a' && letter <= 'z') {
    letter = static_cast<char>(letter - 'a' + 'A');
    line[0] = letter;
  }

  CommandHandler handler = &RejectUnknownCommand;
  // Only A to Z index the table; other bytes, negative chars included, keep the default.
  if (letter >= 'A' && letter <= 'Z') handler = table[letter];
  if (session.state != SessionState::LoggedIn && letter != 'P' && letter != 'Q') {
    handler = &RejectNotLoggedIn;
  }

  // `text` views `line`, so the echo shows the upper-cased letter: `b12` gives `B12`.
  if (handler == &RejectUnknownCommand) {
    handler(session, text);
  } else {
    handler(session, length > 0 ? text.substr(1) : text);
  }
  return session.state == SessionState::Closing;
}

}  // namespace morvalen
