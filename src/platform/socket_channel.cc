#include "platform/socket_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace morvalen::platform {

SocketChannel::SocketChannel(UniqueFd socket) : socket_(std::move(socket)) {
  const int on = 1;
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly
}

ssize_t SocketChannel::Send(std::span<const char> bytes) {
  ssize_t n;
  do {
    n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n;
}

ssize_t SocketChannel::Receive(std::span<char> buffer) {
  ssize_t n;
  do {
    n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n;
}

void SocketChannel::Cancel() { ::shutdown(socket_.get(), SHUT_RDWR); }

bool SocketChannel::WaitForCancel(std::chrono::milliseconds limit) {
  // No events asked for: poll still reports POLLHUP (both directions shut down, as Cancel does,
  // or a reset) and POLLERR, but not incoming data or the peer's FIN.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{socket_.get(), 0, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // a descriptor poll cannot wait on serves no one
  }
}

namespace {

Endpoint ToEndpoint(const sockaddr_storage& storage) {
  Endpoint endpoint;
  switch (storage.ss_family) {
    case AF_UNIX:
      endpoint.family = Endpoint::Family::kUnix;
      break;
    case AF_INET: {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
      endpoint.family = Endpoint::Family::kIPv4;
      std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
      endpoint.port = ntohs(v4.sin_port);
      break;
    }
    case AF_INET6: {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
      endpoint.port = ntohs(v6.sin6_port);
      if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        endpoint.family = Endpoint::Family::kIPv4;
        std::memcpy(endpoint.address.data(), v6.sin6_addr.s6_addr + 12, 4);
      } else {
        endpoint.family = Endpoint::Family::kIPv6;
        std::memcpy(endpoint.address.data(), v6.sin6_addr.s6_addr, 16);
      }
      break;
    }
    default:
      break;
  }
  return endpoint;
}

}  // namespace

PeerIdentity SocketChannel::Peer() const {
  PeerIdentity identity;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    identity.peer = ToEndpoint(address);
  }
  address = {};
  length = sizeof address;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    identity.local = ToEndpoint(address);
  }
  if (identity.peer.family == Endpoint::Family::kUnix) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
      identity.credentialsUid = credentials.uid;
    }
  }
  return identity;
}

}  // namespace morvalen::platform
