// The hosts file: aliases for servers, each with its own port, password file and TLS settings.
//
// An INI file (by default $XDG_CONFIG_HOME/morvalen/hosts.ini, else ~/.config/morvalen/hosts.ini)
// with one section per alias:
//
//   [web1]
//   host=10.0.0.5          (default: the alias itself)
//   port=4000              (default: --port)
//   password-file=web1.pw  (relative to the hosts file's directory)
//   tls=1                  (1/0, yes/no, true/false, on/off)
//   ca-file=/etc/morvalen/ca.pem
//
// A host list entry that is exactly an alias's name stands for that server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/host_list.h"
#include "client/result.h"

namespace morvalen::client {

struct HostAlias {
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> password_file;
  std::optional<bool> tls;
  std::optional<std::string> ca_file;
};

using HostAliases = std::map<std::string, HostAlias, std::less<>>;

/// The values of a switch (tls in the hosts file, MORVALEN_TLS): 1, yes, true, on or 0, no,
/// false, off; nullopt for anything else.
std::optional<bool> ParseSwitch(std::string_view text);
/// What a bad switch value is told.
inline constexpr char kSwitchValues[] = "must be 1 or 0 (also yes/no, true/false, on/off)";

/// Reads the text of a hosts file; `directory` resolves relative password and CA file names.
/// kInvalidArgument (naming the line or alias) for malformed INI text, an unknown key, a bad
/// port or a bad tls value.
Result<HostAliases> ParseHostsFile(std::string_view text, const std::string& directory);

/// The default place of the hosts file, from XDG_CONFIG_HOME or HOME; empty when neither is set.
std::string DefaultHostsFile();

/// Reads the hosts file at `path`. A missing file is an empty one unless `required`.
Result<HostAliases> LoadHostsFile(const std::string& path, bool required);

/// Replaces the entries of `hosts` that name an alias by the alias's server and settings; the
/// entry text stays the alias, for messages and output. Entries without a port in the alias get
/// `default_port`.
void ApplyAliases(std::vector<HostEntry>& hosts, const HostAliases& aliases,
                  std::uint16_t default_port);

}  // namespace morvalen::client
