// The server's own settings file, Morvalen.ini in its data directory (the current directory).
#pragma once

#include <string_view>

#include "inistore/ini_store.h"

namespace morvalen {

inline constexpr std::string_view kSettingsFileName = "Morvalen.ini";
/// The application that holds every setting.
inline constexpr std::string_view kSystemApplication = "$SYS";
inline constexpr std::string_view kPasswordKey = "Password";

/// Opens Morvalen.ini in the current directory in `ini`, creating it empty when missing. 0 when
/// it can be neither opened nor created.
INIHandle OpenSettingsFile(IniHandles& ini);

}  // namespace morvalen
