/*
 * Carries a byte stream over an owned socket and records who is at both ends. The constructors fix
 * the identity once, so Peer answers without asking the socket again. Send and Receive pass on the
 * result of a single system call, repeated only on EINTR. Cancel shuts the socket down without
 * closing it, which wakes a blocked Receive or a thread in WaitForCancel while the descriptor
 * stays valid.
 */
#include "platform/socket_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>

#include <algorithm>
#include <cstring>

#include "platform/access_log.h"
#include "platform/peer_address.h"

namespace morvalen::platform {

namespace {

// The first byte of every TLS record that starts a handshake (content type 22).
constexpr char kTlsHandshakeRecord = 0x16;

}  // namespace

SocketChannel::SocketChannel(UniqueFd socket, FirstBytes first_bytes)
    : socket_(std::move(socket)), checkFirstByte_(first_bytes == FirstBytes::kRefuseTlsHandshake) {
  identity_ = SocketPeerIdentity(socket_.get());
  NoDelay();
}

SocketChannel::SocketChannel(UniqueFd socket, const PeerIdentity& identity, FirstBytes first_bytes)
    : socket_(std::move(socket)),
      identity_(identity),
      checkFirstByte_(first_bytes == FirstBytes::kRefuseTlsHandshake) {
  NoDelay();
}

void SocketChannel::NoDelay() {
  const int on = 1;
  ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly
}

ssize_t SocketChannel::Send(std::span<const char> bytes) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. The
    // count returned can be smaller than the span.
    n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n;
}

ssize_t SocketChannel::Receive(std::span<char> buffer) {
  ssize_t n;
  do {
    n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (checkFirstByte_ && n > 0) {
    if (buffer[0] == kTlsHandshakeRecord) {
      LogRefusedConnection(AddressOf(identity_.peer), "TLS client on the plain port");
      ::shutdown(socket_.get(), SHUT_RDWR);  // later receives end too
      return -1;
    }
    // Only the first byte of the connection is judged; an end of stream or an error before it
    // leaves the check armed.
    checkFirstByte_ = false;
  }
  return n < 0 ? -1 : n;
}

void SocketChannel::Cancel() { ::shutdown(socket_.get(), SHUT_RDWR); }

bool SocketChannel::WaitForCancel(std::chrono::milliseconds limit) {
  return WaitForSocketHangup(socket_.get(), limit);
}

PeerIdentity SocketChannel::Peer() const { return identity_; }

bool WaitForSocketHangup(int socket, std::chrono::milliseconds limit) {
  // No events asked for: poll still reports POLLHUP (both directions shut down, as Cancel does,
  // or a reset) and POLLERR, but not incoming data or the peer's FIN.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Recomputed from the fixed deadline, so that signals do not stretch the wait. Rounding up
    // matters: with 0.4 ms left, truncation would poll for 0 ms and report a timeout early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{socket, 0, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // a descriptor poll cannot wait on serves no one
  }
}

PeerIdentity SocketPeerIdentity(int socket) {
  return AcceptedPeerIdentity(socket, SocketPeerAddress(socket));
}

PeerIdentity AcceptedPeerIdentity(int socket, const PeerAddress& peer) {
  PeerIdentity identity;
  identity.peer = EndpointOf(peer);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    identity.local =
        EndpointOf(NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&address), length));
  }
  // For other families, or when the query fails, credentialsUid keeps its initial value.
  if (identity.peer.family == Endpoint::Family::kUnix) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
      identity.credentialsUid = credentials.uid;
    }
  }
  return identity;
}

}  // namespace morvalen::platform
