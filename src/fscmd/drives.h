// The drives that clients see: the process-wide drive map and the current drive.
#pragma once

#include "platform/drive_map.h"

namespace morvalen {

/// Installs the drive map. Start-up calls it once, before any connection exists; afterwards the
/// map is only read, from any thread. Also fixes the current drive: the drive whose root holds
/// the current directory (the deepest such root; on a tie the lowest letter), else the lowest
/// configured letter.
void InstallDrives(platform::DriveMap drives);

/// The installed drive map (empty before InstallDrives).
const platform::DriveMap& Drives();

/// The current drive's letter ('A' to 'Z'), or '\0' when no drive is configured. Paths without a
/// drive designator name places on this drive.
char CurrentDrive();

}  // namespace morvalen
