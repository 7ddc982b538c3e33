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

constexpr std::string_view kNumberExpected = "expected a number (decimal digits or 4 bytes)";

// A numeric setting as read: its value, or missing (to be written with its default).
struct NumberSetting {
  std::string_view key;
  std::uint32_t fallback;
  std::uint32_t* value;
  bool missing = false;
};

// Reads the numeric settings and the drives without writing anything. False with `error` at the
// first malformed setting.
bool ReadSettings(INIHandle handle, std::span<NumberSetting> numbers, platform::DriveMap& drives,
                  std::string& error) {
  for (NumberSetting& setting : numbers) {
    std::string stored;
    setting.missing = !ReadWholeValue(handle, kSystemApplication, setting.key, stored);
    *setting.value = setting.fallback;
    if (setting.missing) continue;
    const std::optional<std::uint32_t> decoded = DecodeNumberSetting(Bytes(stored));
    if (!decoded) {
      error = MalformedMessage(setting.key, kNumberExpected);
      return false;
    }
    *setting.value = *decoded;
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string key = std::string("Drive") + letter;
    std::string root;
    if (!ReadWholeValue(handle, kSystemApplication, key, root)) continue;
    if (!drives.SetDrive(letter, root)) {
      error = MalformedMessage(key, "expected an absolute directory path");
      return false;
    }
  }
  return true;
}

// Maps drive C to the current directory when no drive is set; writes it when `handle` is open.
void DefaultDrives(INIHandle handle, platform::DriveMap& drives) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (drives.HostRoot(letter) != nullptr) return;
  }
  const std::optional<std::string> here = platform::CurrentDirectoryPath();
  if (here && drives.SetDrive('C', *here) && handle != 0) {
    Olvaris_INIPutBinary(handle, kSystemApplication, "DriveC", Bytes(*here));
  }
}

}  // namespace

std::uint32_t SetIdleTimeout(std::uint32_t seconds) {
  constexpr std::uint32_t kLargestSeconds = 4294967;  // whose milliseconds fit 32 bits
  return seconds > kLargestSeconds ? 0xFFFFFFFFu : seconds * 1000;
}

bool LoadConfiguration(Configuration& configuration, std::string& error) {
  INIHandle handle = OpenSettingsFile();
  std::uint32_t timeout = kDefaultTimeOutSeconds;
  if (!Olvaris_INIValid(handle)) {
    configuration.serverPort = kDefaultServerPort;
    DefaultDrives(0, configuration.drives);
    configuration.idleTimeoutMs = SetIdleTimeout(timeout);
    return true;
  }

  // Everything is checked before any default is written: a file with a bad setting is never
  // rewritten.
  std::array<NumberSetting, 5> numbers{{
      {"ServerPort", kDefaultServerPort, &configuration.serverPort},
      {"TimeOut", kDefaultTimeOutSeconds, &timeout},
      {"MaxLineLength", kDefaultMaxLineLength, &configuration.maxLineLength},
      {"ListenBacklog", kDefaultListenBacklog, &configuration.listenBacklog},
      {"MemoryBudget", kDefaultMemoryBudget, &configuration.memoryBudget},
  }};
  bool ok = ReadSettings(handle, numbers, configuration.drives, error);
  if (ok && configuration.serverPort > 65535) {
    error = MalformedMessage("ServerPort", "expected a port number from 0 to 65535");
    ok = false;
  }
  if (ok) {
    for (const NumberSetting& setting : numbers) {
      if (setting.missing) {
        Olvaris_INIPut(handle, kSystemApplication, setting.key,
                       EncodeNumberSetting(setting.fallback));
      }
    }
    DefaultDrives(handle, configuration.drives);
    std::string password;
    if (!ReadWholeValue(handle, kSystemApplication, kPasswordKey, password)) {
      const std::array<std::uint8_t, kPlainPasswordLength> empty{};
      Olvaris_INIPut(handle, kSystemApplication, kPasswordKey, empty);
    }
    configuration.passwordEmpty = PasswordMatches(password, "", true);
  }
  Olvaris_CloseINIFile(handle);
  configuration.idleTimeoutMs = SetIdleTimeout(timeout);
  return ok;
}

}  // namespace morvalen
