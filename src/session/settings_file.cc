/*
 * Locates the settings file in the current directory, then opens or creates it, returning 0 when
 * locating it fails.
 */
#include "session/settings_file.h"

#include "inistore/open_or_create.h"

namespace morvalen {

INIHandle OpenSettingsFile(IniHandles& ini) {
  platform::FileLocation location;
  if (ini.store().files().LocateInCurrentDirectory(kSettingsFileName, location) != 0) return 0;
  return OpenOrCreateINIFile(ini, location);
}

}  // namespace morvalen
