/*
 * Turns a hosts file into a map of aliases and applies it to a parsed server list. LoadHostsFile
 * reads the text and passes it on with the file's directory; ParseHostsFile builds the aliases and
 * stops at the first bad entry. ApplyAliases runs after ParseHostList and overwrites the entries
 * whose text is an alias.
 */
#include "client/hosts_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/ini_text.h"

namespace morvalen::client {
namespace {

// A hosts file is a few lines per server; more than this is not one.
constexpr std::size_t kMaxHostsFile = 1 << 20;

Error Bad(std::string message) {
  return Error{ErrorKind::kInvalidArgument, "hosts file: " + std::move(message)};
}

std::string Resolved(const std::string& directory, const std::string& name) {
  // An absolute name stays as it is; "web1.pw" in directory "/d" becomes "/d/web1.pw".
  if (name.empty() || name.front() == '/' || directory.empty()) return name;
  return directory + "/" + name;
}

}  // namespace

std::optional<bool> ParseSwitch(std::string_view text) {
  if (text == "1" || text == "yes" || text == "true" || text == "on") return true;
  if (text == "0" || text == "no" || text == "false" || text == "off") return false;
  return std::nullopt;
}

Result<HostAliases> ParseHostsFile(std::string_view text, const std::string& directory) {
  Result<std::vector<IniEntry>> entries = ParseIniText(text);
  if (!entries) return Bad(entries.error().message);
  HostAliases aliases;
  for (const IniEntry& entry : *entries) {
    // Keys of one section meet in one alias. Only the first of them sets the host to the section
    // name, so a later port line does not undo an earlier host line.
    auto [it, added] = aliases.try_emplace(entry.application);
    HostAlias& alias = it->second;
    if (added) alias.host = entry.application;
    const std::string where = "[" + entry.application + "] " + entry.key + ": ";
    if (entry.key == "host") {
      if (entry.value.empty()) return Bad(where + "empty");
      alias.host = entry.value;
    } else if (entry.key == "port") {
      alias.port = ParsePort(entry.value);
      if (!alias.port) return Bad(where + "the port must be a number from 1 to 65535");
    } else if (entry.key == "password-file") {
      alias.password_file = Resolved(directory, entry.value);
    } else if (entry.key == "tls") {
      alias.tls = ParseSwitch(entry.value);
      if (!alias.tls) return Bad(where + kSwitchValues);
    } else if (entry.key == "ca-file") {
      alias.ca_file = Resolved(directory, entry.value);
    } else {
      return Bad(where + "unknown key (host, port, password-file, tls, ca-file)");
    }
  }
  return aliases;
}

std::string DefaultHostsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/morvalen/hosts.ini";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/morvalen/hosts.ini";
  return std::string();
}

Result<HostAliases> LoadHostsFile(const std::string& path, bool required) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!required) return HostAliases{};
    return Bad("cannot read '" + path + "'");
  }
  // One byte more than the limit is asked for, so a file of exactly 1 MiB passes and a longer one
  // is noticed without reading it whole.
  std::string text(kMaxHostsFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxHostsFile) return Bad("'" + path + "' is larger than 1 MiB");
  const std::size_t slash = path.rfind('/');
  return ParseHostsFile(text, slash == std::string::npos ? "." : path.substr(0, slash));
}

void ApplyAliases(std::vector<HostEntry>& hosts, const HostAliases& aliases,
                  std::uint16_t default_port) {
  for (HostEntry& entry : hosts) {
    // The whole entry text is compared, so "web1:7" does not match the alias "web1" and keeps its
    // own host and port.
    const auto it = aliases.find(entry.entry);
    if (it == aliases.end()) continue;
    const HostAlias& alias = it->second;
    entry.host = alias.host;
    // Replaces the port that ParseHostList filled in. The settings below are copied even when
    // unset, leaving the entry without a value of its own.
    entry.port = alias.port.value_or(default_port);
    entry.password_file = alias.password_file;
    entry.tls = alias.tls;
    entry.ca_file = alias.ca_file;
  }
}

}  // namespace morvalen::client
