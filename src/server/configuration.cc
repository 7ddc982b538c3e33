#include "server/configuration.h"

#include <array>
#include <optional>
#include <string_view>

#include "inicmd/open_or_create.h"
#include "platform/working_directory.h"
#include "server/number_setting.h"
#include "session/password_check.h"
#include "session/settings_file.h"

namespace morvalen {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string MalformedMessage(std::string_view key, std::string_view expected) {
  std::string message = "Bad setting \"";
  message += key;
  message += "\" in ";
  message += kSettingsFileName;
  message += ": ";
  message += expected;
  return message;
}

// Reads a numeric setting, writing `fallback` when it is missing.
bool GetOrWriteDefault(INIHandle handle, std::string_view key, std::uint32_t fallback,
                       std::uint32_t& value, std::string& error) {
  std::string stored;
  if (!ReadWholeValue(handle, kSystemApplication, key, stored)) {
    value = fallback;
    Olvaris_INIPut(handle, kSystemApplication, key, EncodeNumberSetting(fallback));
    return true;
  }
  const std::optional<std::uint32_t> decoded = DecodeNumberSetting(Bytes(stored));
  if (!decoded) {
    error = MalformedMessage(key, "expected a number (decimal digits or 4 bytes)");
    return false;
  }
  value = *decoded;
  return true;
}

// Reads "DriveA" to "DriveZ"; writes "DriveC" = the current directory when none is set.
bool LoadDrives(INIHandle handle, platform::DriveMap& drives, std::string& error) {
  bool any = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string key = std::string("Drive") + letter;
    std::string root;
    if (!ReadWholeValue(handle, kSystemApplication, key, root)) continue;
    if (!drives.SetDrive(letter, root)) {
      error = MalformedMessage(key, "expected an absolute directory path");
      return false;
    }
    any = true;
  }
  if (!any) {
    const std::optional<std::string> here = platform::CurrentDirectoryPath();
    if (here && drives.SetDrive('C', *here) && handle != 0) {
      Olvaris_INIPutBinary(handle, kSystemApplication, "DriveC", Bytes(*here));
    }
  }
  return true;
}

}  // namespace

std::uint32_t SetIdleTimeout(std::uint32_t seconds) {
  constexpr std::uint32_t kLargestSeconds = 4294967;  // whose milliseconds fit 32 bits
  return seconds > kLargestSeconds ? 0xFFFFFFFFu : seconds * 1000;
}

bool LoadConfiguration(Configuration& configuration, std::string& error) {
  INIHandle handle = OpenSettingsFile();
  std::uint32_t timeout = kDefaultTimeOutSeconds;
  if (Olvaris_INIValid(handle)) {
    // Validate everything before writing any default, so that a file with a bad setting is
    // never rewritten.
    struct NumberSetting {
      std::string_view key;
      std::uint32_t fallback;
      std::uint32_t* value;
    };
    const std::array<NumberSetting, 4> numbers{{
        {"ServerPort", kDefaultServerPort, &configuration.serverPort},
        {"TimeOut", kDefaultTimeOutSeconds, &timeout},
        {"MaxLineLength", kDefaultMaxLineLength, &configuration.maxLineLength},
        {"ListenBacklog", kDefaultListenBacklog, &configuration.listenBacklog},
    }};
    for (const NumberSetting& setting : numbers) {
      std::string stored;
      if (ReadWholeValue(handle, kSystemApplication, setting.key, stored) &&
          !DecodeNumberSetting(Bytes(stored))) {
        error = MalformedMessage(setting.key, "expected a number (decimal digits or 4 bytes)");
        Olvaris_CloseINIFile(handle);
        return false;
      }
    }
    bool ok = true;
    for (const NumberSetting& setting : numbers) {
      ok = ok && GetOrWriteDefault(handle, setting.key, setting.fallback, *setting.value, error);
    }
    if (ok && configuration.serverPort > 65535) {
      error = MalformedMessage("ServerPort", "expected a port number from 0 to 65535");
      ok = false;
    }
    if (ok) ok = LoadDrives(handle, configuration.drives, error);
    if (ok) {
      std::string password;
      if (!ReadWholeValue(handle, kSystemApplication, kPasswordKey, password)) {
        const std::array<std::uint8_t, kPlainPasswordLength> empty{};
        Olvaris_INIPut(handle, kSystemApplication, kPasswordKey, empty);
      }
      configuration.passwordEmpty = PasswordMatches(password, "", true);
    }
    Olvaris_CloseINIFile(handle);
    if (!ok) return false;
  } else {
    configuration.serverPort = kDefaultServerPort;
    LoadDrives(0, configuration.drives, error);
  }
  configuration.idleTimeoutMs = SetIdleTimeout(timeout);
  return true;
}

}  // namespace morvalen
