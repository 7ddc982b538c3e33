#include "platform/socket_channel.h"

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

bool SocketChannel::PeerIsLocal() const { return Peer().IsLoopback(); }

PeerAddress SocketChannel::Peer() const { return SocketPeerAddress(socket_.get()); }

}  // namespace morvalen::platform
