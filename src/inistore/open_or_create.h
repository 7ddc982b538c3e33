// Opening an INI file that a command names, creating it when it does not exist.
#pragma once

#include "inistore/ini_store.h"

namespace morvalen {

/// Opens the INI file at `location`, creating an empty one first when none exists. The caller
/// tests the handle with Olvaris_INIValid and closes a valid one with Olvaris_CloseINIFile.
/// 0 when the location is invalid or the file can be neither opened nor created (a missing
/// directory, no permission, a file in neither INI format).
INIHandle OpenOrCreateINIFile(const platform::FileLocation& location);

/// Reads the whole value of an item (a list for empty names) into `value`. False when the item
/// does not exist.
bool ReadWholeValue(INIHandle handle, std::string_view application, std::string_view key,
                    std::string& value);

}  // namespace morvalen
