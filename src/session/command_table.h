// The table of command letters and the handlers every table shares.
#pragma once

#include <array>
#include <string_view>

#include "session/session.h"

namespace morvalen {

/// A command handler: gets the session and the argument (the line without its letter, ended at
/// its first NUL). Answers through the reply routines; never ends the connection on a bad
/// argument: it answers "-" and the session goes on.
using CommandHandler = void (*)(Session& session, std::string_view argument);

/// One handler per letter 'A' to 'Z'.
class CommandTable {
 public:
  /// A table in which every letter is RejectUnknownCommand, except Q (QuitCommand).
  CommandTable();

  /// The handler of an upper-case letter. Precondition: 'A' <= letter <= 'Z'.
  CommandHandler& operator[](char letter) { return handlers_[letter - 'A']; }
  CommandHandler operator[](char letter) const { return handlers_[letter - 'A']; }

 private:
  std::array<CommandHandler, 26> handlers_;
};

/// Letters without a command: "-Unknown command " and the whole line (letter included).
void RejectUnknownCommand(Session& session, std::string_view line);

/// Any command before login other than P and Q: "-Not logged in " and the argument.
void RejectNotLoggedIn(Session& session, std::string_view argument);

/// Q: the session becomes Closing and the reply is "+". The argument is ignored.
void QuitCommand(Session& session, std::string_view argument);

}  // namespace morvalen
