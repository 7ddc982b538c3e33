// Entry of every received command line into the protocol logic.
#pragma once

#include <span>

#include "session/command_table.h"
#include "session/session.h"

namespace morvalen {

/// Executes one command line (without its line end; the text ends at its first NUL) and returns
/// whether the session is now Closing. Upper-cases the command letter in place, picks its handler
/// from `table`, applies the login gate (before login only P and Q pass; everything else, lines
/// that start with no letter included, gets "-Not logged in " with the argument), strips the
/// letter, except for RejectUnknownCommand which echoes the whole line, and calls the handler.
bool DispatchCommand(const CommandTable& table, Session& session, std::span<char> line);

}  // namespace morvalen
