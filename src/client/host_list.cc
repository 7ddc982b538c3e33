/*
 * Splits a comma-separated server list into entries and gives each a host and a port.
 * ParseHostList takes one entry per round, picks its form by a leading bracket or the number of
 * colons, and leaves the port text to ParsePort. The first bad entry ends the parse with an error
 * that quotes it, so no partial list is returned.
 */
#include "client/host_list.h"

#include <algorithm>

namespace morvalen::client {
namespace {

Error Bad(std::string_view entry, std::string_view why) {
  return Error{ErrorKind::kInvalidArgument,
               "bad host entry '" + std::string(entry) + "': " + std::string(why)};
}

}  // namespace

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // The length limit keeps the sum at 99999 or less, so it cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Result<std::vector<HostEntry>> ParseHostList(std::string_view list, std::uint16_t default_port) {
  std::vector<HostEntry> hosts;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    HostEntry host{std::string(entry), "", default_port};
    std::string_view port_text;
    bool has_port = false;
    if (entry.empty()) return Bad(entry, "empty");
    if (entry.front() == '[') {
      // The colons of an address stay inside the brackets: "[::1]:5000" gives host "::1" and port
      // text "5000".
      const std::size_t close = entry.find(']');
      if (close == std::string_view::npos) return Bad(entry, "no closing ']'");
      host.host = entry.substr(1, close - 1);
      const std::string_view rest = entry.substr(close + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') return Bad(entry, "text after ']' that is not ':port'");
        port_text = rest.substr(1);
        has_port = true;
      }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      const std::size_t colon = entry.find(':');
      host.host = entry.substr(0, colon);
      port_text = entry.substr(colon + 1);
      has_port = true;
    } else {
      host.host = entry;
    }
    // Catches "[]:4" and ":4000", which are not empty entries but leave no host.
    if (host.host.empty()) return Bad(entry, "no host");
    if (has_port) {
      const std::optional<std::uint16_t> port = ParsePort(port_text);
      if (!port) return Bad(entry, "the port must be a number from 1 to 65535");
      host.port = *port;
    }
    hosts.push_back(std::move(host));
    if (comma == std::string_view::npos) return hosts;
    // After a trailing comma the rest is empty, so "a," is refused in the next round.
    list.remove_prefix(comma + 1);
  }
}

}  // namespace morvalen::client
