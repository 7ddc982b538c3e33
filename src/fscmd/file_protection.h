// The host files that client commands must leave alone: the process-wide protection in force.
#pragma once

#include "platform/protected_files.h"

namespace morvalen {

/// Puts `protection` in force for the file commands (nullptr: nothing is protected). Start-up
/// calls it once, before any connection exists; `protection` lives as long as the process.
void InstallFileProtection(const platform::ProtectedFiles* protection);

/// What clients may do with the entry at `location` under the protection in force (kFull when
/// none is installed).
platform::ClientAccess ClientAccessTo(platform::ConfinedFiles& files,
                                      const platform::FileLocation& location);

}  // namespace morvalen
