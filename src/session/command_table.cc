/*
 * Gives every letter a rejecting handler, so that a lookup in range never yields an unset pointer,
 * then gives Q its own.
 */
#include "session/command_table.h"

#include "session/reply.h"

namespace morvalen {

CommandTable::CommandTable() {
  // Must come before the Q assignment, which it would otherwise overwrite.
  handlers_.fill(&RejectUnknownCommand);
  (*this)['Q'] = &QuitCommand;
}

void RejectUnknownCommand(Session& session, std::string_view line) {
  ReplyWithText(session, "-Unknown command ", line);
}

void RejectNotLoggedIn(Session& session, std::string_view argument) {
  ReplyWithText(session, "-Not logged in ", argument);
}

void QuitCommand(Session& session, std::string_view /*argument*/) {
  session.state = SessionState::Closing;
  Reply(session, "+");
}

}  // namespace morvalen
