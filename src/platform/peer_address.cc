/*
 * Turns raw socket addresses into PeerAddress values and converts those to text, a loopback
 * verdict or an Endpoint. SocketPeerAddress passes what the kernel reports to
 * NormalizePeerAddress, the one place where IPv4-mapped addresses become IPv4. The other functions
 * switch on the family alone and trust that this has been done. Input that cannot be read yields a
 * default value with an unknown family, not an error.
 */
#include "platform/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace morvalen::platform {

std::string PeerAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  switch (family) {
    case AF_INET:
    case AF_INET6:
      if (::inet_ntop(family, bytes.data(), text, sizeof text) != nullptr) return text;
      return "unknown";
    case AF_UNIX:
      return "local";
    default:
      return "unknown";
  }
}

bool PeerAddress::IsLoopback() const {
  switch (family) {
    case AF_UNIX:
      return true;
    case AF_INET:
      return bytes[0] == 127;
    case AF_INET6: {
      in6_addr address;
      std::memcpy(&address, bytes.data(), sizeof address);
      return IN6_IS_ADDR_LOOPBACK(&address);
    }
    default:
      return false;
  }
}

PeerAddress NormalizePeerAddress(const sockaddr* address, socklen_t length) {
  PeerAddress peer;
  // The length must cover the family field before the switch may read it.
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return peer;
  switch (address->sa_family) {
    case AF_UNIX:
      peer.family = AF_UNIX;
      break;
    case AF_INET: {
      // Leaving here keeps the family at AF_UNSPEC, so a truncated address is never half filled
      // in.
      if (length < static_cast<socklen_t>(sizeof(sockaddr_in))) break;
      sockaddr_in v4;
      std::memcpy(&v4, address, sizeof v4);
      peer.family = AF_INET;
      std::memcpy(peer.bytes.data(), &v4.sin_addr, 4);
      peer.port = ntohs(v4.sin_port);
      break;
    }
    case AF_INET6: {
      if (length < static_cast<socklen_t>(sizeof(sockaddr_in6))) break;
      sockaddr_in6 v6;
      std::memcpy(&v6, address, sizeof v6);
      peer.port = ntohs(v6.sin6_port);
      if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        peer.family = AF_INET;
        std::memcpy(peer.bytes.data(), &v6.sin6_addr.s6_addr[12], 4);
      } else {
        peer.family = AF_INET6;
        std::memcpy(peer.bytes.data(), &v6.sin6_addr, 16);
      }
      break;
    }
    default:
      break;
  }
  return peer;
}

Endpoint EndpointOf(const PeerAddress& address) {
  Endpoint endpoint;
  switch (address.family) {
    case AF_UNIX:
      endpoint.family = Endpoint::Family::kUnix;
      return endpoint;
    case AF_INET:
      endpoint.family = Endpoint::Family::kIPv4;
      break;
    case AF_INET6:
      endpoint.family = Endpoint::Family::kIPv6;
      break;
    default:
      return endpoint;
  }
  endpoint.address = address.bytes;
  endpoint.port = address.port;
  return endpoint;
}

PeerAddress AddressOf(const Endpoint& endpoint) {
  PeerAddress address;
  switch (endpoint.family) {
    case Endpoint::Family::kUnix:
      address.family = AF_UNIX;
      return address;
    case Endpoint::Family::kIPv4:
      address.family = AF_INET;
      break;
    case Endpoint::Family::kIPv6:
      address.family = AF_INET6;
      break;
    case Endpoint::Family::kUnknown:
      return address;
  }
  address.bytes = endpoint.address;
  address.port = endpoint.port;
  return address;
}

PeerAddress SocketPeerAddress(int socket) {
  // Large enough for any supported family, so getpeername does not cut the address short.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace morvalen::platform
