#include "inistore/open_or_create.h"

namespace morvalen {

INIHandle OpenOrCreateINIFile(const platform::FileLocation& location) {
  if (!location.valid()) return 0;
  return Olvaris_CreateINIFile(location);
}

bool ReadWholeValue(INIHandle handle, std::string_view application, std::string_view key,
                    std::string& value) {
  return DefaultIniStore().Read(handle, application, key,
                                [&value](std::string_view bytes) { value.assign(bytes); });
}

}  // namespace morvalen
