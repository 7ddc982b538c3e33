#include "session/settings_file.h"

#include "inistore/open_or_create.h"

namespace morvalen {

INIHandle OpenSettingsFile() {
  platform::FileLocation location;
  if (DefaultIniStore().files().LocateInCurrentDirectory(kSettingsFileName, location) != 0) {
    return 0;
  }
  return OpenOrCreateINIFile(location);
}

}  // namespace morvalen
