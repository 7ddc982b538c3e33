// The address of a connection's peer, in the one form that every check and log line uses.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/peer_identity.h"

namespace morvalen::platform {

/// A peer's address with IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) turned into the IPv4
/// address a.b.c.d, so that a client counts as the same host whether it reached an IPv4 or a
/// dual-stack socket.
struct PeerAddress {
  /// AF_INET (bytes 0-3 used), AF_INET6 (all 16 bytes), AF_UNIX, or AF_UNSPEC when unknown.
  int family = AF_UNSPEC;
  std::array<std::uint8_t, 16> bytes{};  ///< network byte order
  std::uint16_t port = 0;                ///< host byte order; 0 for AF_UNIX

  /// The address as text: "192.0.2.1", "2001:db8::1", "local" for a Unix-domain peer,
  /// "unknown" when the family is unknown.
  std::string Text() const;
  /// True for 127.0.0.0/8, ::1 and a Unix-domain peer.
  bool IsLoopback() const;

  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

/// Normalises a socket address as accept or getpeername give it. An unsupported family or a
/// short length gives family AF_UNSPEC.
PeerAddress NormalizePeerAddress(const sockaddr* address, socklen_t length);

/// The same address in the form the login rules use, and back.
Endpoint EndpointOf(const PeerAddress& address);
PeerAddress AddressOf(const Endpoint& endpoint);

/// The normalised peer of a connected socket; family AF_UNSPEC when getpeername fails.
PeerAddress SocketPeerAddress(int socket);

}  // namespace morvalen::platform
