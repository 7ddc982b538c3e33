/*
 * Splits a resolved client path into a drive letter and the path inside that drive, then has the
 * drive map turn the two into a host location.
 */
#include "fscmd/client_paths.h"

#include <cerrno>

#include "fscmd/drives.h"

namespace morvalen {

char DriveOfClientPath(std::string_view resolved_path) {
  if (resolved_path.size() < 2 || resolved_path[1] != ':') return CurrentDrive();
  const char letter = resolved_path[0];
  // Drives are looked up by upper-case letter: 'c' - 'a' + 'A' gives 'C'.
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') return letter;
  return '\0';
}

std::string_view PathInsideDrive(std::string_view resolved_path) {
  if (resolved_path.size() >= 2 && resolved_path[1] == ':') return resolved_path.substr(2);
  return resolved_path;
}

int LocateClientFile(platform::ConfinedFiles& files, std::string_view resolved_path,
                     platform::FileLocation& out) {
  const char drive = DriveOfClientPath(resolved_path);
  // Also reached for a path without a designator when no drive is configured.
  if (drive == '\0') return ENXIO;
  return Drives().Locate(drive, PathInsideDrive(resolved_path), files, out);
}

}  // namespace morvalen
