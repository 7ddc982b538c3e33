/*
 * Opens or creates an INI file by the call that suits its purpose, and copies whole values out.
 */
#include "inistore/open_or_create.h"

namespace morvalen {

INIHandle OpenOrCreateINIFile(IniHandles& ini, const platform::FileLocation& location,
                              IniPurpose purpose, const platform::InspectedEntry* looked) {
  if (!location.valid()) return 0;
  return purpose == IniPurpose::kChange ? ini.CreateForChange(location, looked)
                                        : ini.Create(location, looked);
}

bool ReadWholeValue(IniHandles& ini, INIHandle handle, std::string_view application,
                    std::string_view key, std::string& value) {
  // Copying inside the callback means no view of the bytes is kept after Read returns.
  return ini.Read(handle, application, key,
                  [&value](std::string_view bytes) { value.assign(bytes); });
}

}  // namespace morvalen
