// From a resolved client path to a file on the host, inside its drive.
#pragma once

#include <string_view>

#include "platform/confined_files.h"

namespace morvalen {

/// The drive letter (upper case) a resolved client path names: its designator ("C:\X" -> 'C'),
/// or the current drive when it has none ("\X"). '\0' when the designator is not a letter.
char DriveOfClientPath(std::string_view resolved_path);

/// The path inside the drive: what follows the designator, or the whole path without one.
std::string_view PathInsideDrive(std::string_view resolved_path);

/// Resolves a client path (as ResolvePath gives it) to a location inside its drive's root through
/// `files`; the file need not exist. Returns 0 or an errno value: ENXIO for a drive that is not
/// mapped, EISDIR for a drive root itself, otherwise the confined resolution's error.
int LocateClientFile(platform::ConfinedFiles& files, std::string_view resolved_path,
                     platform::FileLocation& out);

}  // namespace morvalen
