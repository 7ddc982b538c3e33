// The --host option: one or more servers, each optionally with its own port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/result.h"

namespace morvalen::client {

/// One server of a --host list.
struct HostEntry {
  std::string entry;  ///< as the user wrote it, for output prefixes and messages
  std::string host;   ///< name or numeric address, without brackets
  std::uint16_t port;
  // From the hosts file, for an entry that names an alias there:
  std::optional<std::string> password_file = std::nullopt;  ///< this host's own password file
  std::optional<bool> tls = std::nullopt;                   ///< TLS on or off for this host
  std::optional<std::string> ca_file = std::nullopt;  ///< certificates TLS trusts for this host
  bool operator==(const HostEntry&) const = default;
};

/// Parses a comma-separated list of entries: "host", "host:port", "[v6]" or "[v6]:port"; a bare
/// IPv6 literal (two or more colons, such as "::1") is a host without port. Entries without a
/// port get `default_port`. kInvalidArgument for an empty entry, a bad port (1 to 65535) or an
/// unclosed bracket.
Result<std::vector<HostEntry>> ParseHostList(std::string_view list, std::uint16_t default_port);

/// A port number of 1 to 65535 written in decimal; nullopt otherwise.
std::optional<std::uint16_t> ParsePort(std::string_view text);

}  // namespace morvalen::client
