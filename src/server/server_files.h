// Keeping clients away from the server's own files.
#pragma once

#include <string>
#include <vector>

#include "server/configuration.h"
#include "session/command_context.h"
#include "support/status.h"

namespace morvalen {

/// Puts the protection of the server's own files in force for the commands of `context`:
/// Morvalen.ini in the current directory (the data directory) becomes read-only to clients, its
/// "$SYS"/"Password" unreadable, and
/// the trap report Morvalen.trp there and every host file in `hidden_paths` (files that settings
/// name: absolute, or relative to the data directory; empty ones are skipped) are out of their
/// reach. Call it once at start-up, after the server's own changes to Morvalen.ini and before
/// any connection exists. A failure names the path whose directory cannot be opened
/// (nothing is in force then).
Status ProtectServerFiles(CommandContext& context, const std::vector<std::string>& hidden_paths);

/// The start-up warning for a Morvalen.ini in the current directory that holds a password and
/// that group or others may read (see ReadableSettingsWarning); empty when there is nothing to
/// warn of.
std::string SettingsFileWarning(const Configuration& configuration);

}  // namespace morvalen
