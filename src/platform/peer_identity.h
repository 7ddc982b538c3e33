// Where a connection comes from, as the rules that depend on a client's place see it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace morvalen::platform {

/// One end of a connection.
struct Endpoint {
  enum class Family : std::uint8_t {
    kUnknown,  ///< not a socket, or the kernel could not tell
    kUnix,     ///< a Unix-domain socket: no address
    kIPv4,
    kIPv6,
  };
  Family family = Family::kUnknown;
  /// The address in network byte order: IPv4 in the first 4 bytes. An IPv4-mapped IPv6 address
  /// (::ffff:a.b.c.d) is given as the IPv4 address a.b.c.d.
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;  ///< host byte order

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// Both ends of a connection, and what the kernel vouches for about the peer.
struct PeerIdentity {
  Endpoint peer;   ///< the client's end
  Endpoint local;  ///< the server's end
  /// A Unix-domain peer's user id (SO_PEERCRED); empty for every other kind of socket.
  std::optional<std::uint32_t> credentialsUid;
};

}  // namespace morvalen::platform
