// The server's table of command letters.
#pragma once

#include "session/command_table.h"

namespace morvalen {

/// Every command the server offers, each under its letter; letters without a command answer
/// "-Unknown command ".
CommandTable ServerCommandTable();

}  // namespace morvalen
