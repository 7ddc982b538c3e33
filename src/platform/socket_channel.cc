#include "platform/socket_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

bool SocketChannel::PeerIsLocal() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  switch (peer.ss_family) {
    case AF_UNIX:
      return true;
    case AF_INET: {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
      return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    case AF_INET6: {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
      return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    default:
      return false;
  }
}

}  // namespace morvalen::platform
