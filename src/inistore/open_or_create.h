// Opening an INI file that a command names, creating it when it does not exist.
#pragma once

#include "inistore/ini_store.h"

namespace morvalen {

/// What the opened file is for.
enum class IniPurpose : std::uint8_t {
  kRead,    ///< reading (also before a change): the content is checked and read now
  kChange,  ///< a change only: the content is read once, under the change's lock
};

/// Opens the INI file at `location` in `ini`, creating an empty one first when none exists. The
/// caller tests the handle with Olvaris_INIValid and closes a valid one with
/// Olvaris_CloseINIFile. 0 when the location is invalid or the file can be neither opened nor
/// created (a missing directory, no permission, for kRead a file in neither INI format).
/// `looked` (optional): the command's own look at `location` (see IniHandles::Open).
INIHandle OpenOrCreateINIFile(IniHandles& ini, const platform::FileLocation& location,
                              IniPurpose purpose = IniPurpose::kRead,
                              const platform::InspectedEntry* looked = nullptr);

/// Reads the whole value of an item (a list for empty names) into `value`. False when the item
/// does not exist.
bool ReadWholeValue(IniHandles& ini, INIHandle handle, std::string_view application,
                    std::string_view key, std::string& value);

}  // namespace morvalen
