// Keeping clients away from the server's own files.
#pragma once

#include <string>
#include <vector>

#include "platform/drive_map.h"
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

/// Refuses an access log file (the "AccessLog" setting `access_log`, when it names a file) that
/// lies inside a drive, comparing real paths: rotation makes new files under new names, which
/// no protection by identity could follow, so a client could remove or read the old logs. The
/// failure names the setting, the file and the drive. Other settings pass.
Status CheckAccessLogOutsideDrives(const std::string& access_log, const platform::DriveMap& drives);
/// The start-up warning for a Morvalen.ini in the current directory that holds a password and
/// that group or others may read (see ReadableSettingsWarning); empty when there is nothing to
/// warn of.
std::string SettingsFileWarning(const Configuration& configuration);

}  // namespace morvalen
