// The server's settings, read from Morvalen.ini at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drive_map.h"

namespace morvalen {

/// Defaults written back for missing settings.
inline constexpr std::uint32_t kDefaultServerPort = 3560;
inline constexpr std::uint32_t kDefaultTimeOutSeconds = 900;
inline constexpr std::uint32_t kDefaultMaxLineLength = 16777216;
inline constexpr std::uint32_t kDefaultListenBacklog = 128;
inline constexpr std::uint32_t kDefaultMemoryBudget = 268435456;

struct Configuration {
  std::uint32_t serverPort = kDefaultServerPort;
  std::uint32_t idleTimeoutMs = 0xFFFFFFFFu;  ///< all ones: no idle time-out
  std::uint32_t maxLineLength = kDefaultMaxLineLength;
  std::uint32_t listenBacklog = kDefaultListenBacklog;
  std::uint32_t memoryBudget = kDefaultMemoryBudget;  ///< bytes for lines and command work
  platform::DriveMap drives;
  bool passwordEmpty = false;  ///< the stored password is empty (logins from this machine only)
};

/// Converts a TimeOut in seconds to milliseconds; beyond 4294967 seconds, all ones (none).
std::uint32_t SetIdleTimeout(std::uint32_t seconds);

/// Reads the settings of "$SYS" in Morvalen.ini (in the current directory, created when missing)
/// and writes every missing one with its default: "ServerPort", "TimeOut", "Password" (empty),
/// "MaxLineLength", "ListenBacklog", "MemoryBudget", and "DriveC" = the current directory when no drive is set.
/// A numeric setting is 4 bytes little-endian or 1 to 10 decimal digits; a drive is an absolute
/// host directory. Returns false with `error` naming the setting when one is malformed (nothing
/// is written then). When Morvalen.ini cannot be used at all, the defaults hold (port 3560,
/// 900 seconds, drive C the current directory) and the password is unset, so no login succeeds.
bool LoadConfiguration(Configuration& configuration, std::string& error);

}  // namespace morvalen
