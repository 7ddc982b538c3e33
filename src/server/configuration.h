// The server's settings, read from Morvalen.ini at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inistore/ini_store.h"
#include "platform/drive_map.h"
#include "support/status.h"

namespace morvalen {

/// Defaults written back for missing settings.
inline constexpr std::uint32_t kDefaultServerPort = 3560;
inline constexpr std::uint32_t kDefaultTimeOutSeconds = 900;
inline constexpr std::uint32_t kDefaultMaxLineLength = 16777216;
inline constexpr std::uint32_t kDefaultListenBacklog = 128;
inline constexpr std::uint32_t kDefaultTlsPort = 0;  ///< no TLS listener
inline constexpr std::uint32_t kDefaultPlainListener = 1;
inline constexpr std::string_view kDefaultListenAddress = "::";
inline constexpr std::uint32_t kDefaultMemoryBudget = 268435456;
inline constexpr std::uint32_t kDefaultMaxConnectionsPerSource = 32;

struct Configuration {
  std::uint32_t serverPort = kDefaultServerPort;
  std::uint32_t idleTimeoutMs = 0xFFFFFFFFu;  ///< all ones: no idle time-out
  std::uint32_t maxLineLength = kDefaultMaxLineLength;
  std::uint32_t listenBacklog = kDefaultListenBacklog;
  std::uint32_t memoryBudget = kDefaultMemoryBudget;  ///< bytes for lines and command work
  /// Live connections per source (IPv4 address, IPv6 /64) of the stand-alone listener; 0: no cap.
  std::uint32_t maxConnectionsPerSource = kDefaultMaxConnectionsPerSource;
  platform::DriveMap drives;
  std::uint32_t tlsPort = kDefaultTlsPort;              ///< 0: no TLS listener
  std::uint32_t plainListener = kDefaultPlainListener;  ///< 0: no plain listener
  std::string listenAddress{kDefaultListenAddress};     ///< comma-separated numeric addresses
  std::string accessLog;                                ///< empty, "stderr", "syslog" or a path
  std::string tlsCertificate;                           ///< PEM certificate chain file
  std::string tlsKey;                                   ///< PEM private key file
  bool passwordEmpty = false;  ///< the stored password is empty (logins from this machine only)
};

/// Converts a TimeOut in seconds to milliseconds; beyond 4294967 seconds, all ones (none).
std::uint32_t SetIdleTimeout(std::uint32_t seconds);

/// Reads the settings of "$SYS" in Morvalen.ini (in the current directory, created when missing)
/// and writes every missing one with its default: "ServerPort", "TimeOut", "Password" (empty),
/// "MaxLineLength", "ListenBacklog", "MemoryBudget", "MaxConnectionsPerSource" (32), "TlsPort"
/// (0), "PlainListener" (1),
/// "ListenAddress" ("::"), "AccessLog", "TlsCertificate" and "TlsKey" (empty), and "DriveC" = the
/// current directory when no drive is set. A numeric setting is 1 to 10 decimal digits, or "u32:N"
/// in a text file, or 4 bytes little-endian in a binary profile; a drive is an absolute host
/// directory; "ListenAddress" a comma-separated list of numeric addresses; "AccessLog" empty,
/// "stderr", "syslog" or an absolute path; the TLS files absolute paths, both set when "TlsPort"
/// is. A failure names the setting when one is malformed, or names the file and the reason when it
/// exists but cannot be read or parsed (a directory, unreadable, too large, neither INI format);
/// nothing is written then. When a missing Morvalen.ini cannot be created, the defaults hold (port
/// 3560, 900 seconds, drive C the current directory) and the password is unset, so no login
/// succeeds. Reads and writes through `store`.
Status LoadConfiguration(IniStore& store, Configuration& configuration);

/// The host files that settings name and that clients must never reach: the TLS certificate
/// and key, and the access log file. Only the names that are set.
std::vector<std::string> SettingFilePaths(const Configuration& configuration);

}  // namespace morvalen
