// Channel over a connected socket descriptor.
#pragma once

#include "platform/channel.h"
#include "platform/peer_address.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// A Channel on a connected stream socket, which it owns and closes on destruction.
class SocketChannel final : public Channel {
 public:
  /// What the first bytes a peer sends are checked for.
  enum class FirstBytes {
    kAnything,
    /// A server's plain connection: a peer whose first byte opens a TLS handshake record (a
    /// TLS client on the plain port, which would otherwise wait for a line end that never
    /// comes) fails that receive, the socket is shut down for later ones, and a refused
    /// connection is logged.
    /// No command line starts with that byte.
    kRefuseTlsHandshake,
  };

  /// Takes `socket` over. On a TCP socket it turns Nagle's algorithm off: every reply is one
  /// complete send, and holding back small ones only adds a delayed-ACK wait to each command.
  /// Both ends are taken now (getpeername, getsockname).
  explicit SocketChannel(UniqueFd socket, FirstBytes first_bytes = FirstBytes::kAnything);
  /// The same with both ends as accept gave them (see AcceptedPeerIdentity).
  SocketChannel(UniqueFd socket, const PeerIdentity& identity,
                FirstBytes first_bytes = FirstBytes::kAnything);

  ssize_t Send(std::span<const char> bytes) override;
  ssize_t Receive(std::span<char> buffer) override;
  /// shutdown(SHUT_RDWR): a pending recv returns at once.
  void Cancel() override;
  /// Polls for the hang-up that Cancel (or a reset) causes.
  bool WaitForCancel(std::chrono::milliseconds limit) override;
  /// Both ends as they were when the channel was made: a peer that resets the connection keeps
  /// its address for every later log line and check.
  PeerIdentity Peer() const override;

  int descriptor() const { return socket_.get(); }

 private:
  void NoDelay();

  UniqueFd socket_;
  PeerIdentity identity_;
  bool checkFirstByte_;
};

/// Waits at most `limit` for `socket` to be shut down in both directions or reset (what Cancel
/// does); true when it was. Incoming data and the peer's FIN do not end the wait.
bool WaitForSocketHangup(int socket, std::chrono::milliseconds limit);

/// Both ends of a connected socket (getpeername, getsockname; IPv4-mapped addresses as IPv4),
/// with the peer's user id (SO_PEERCRED) for a Unix-domain socket.
PeerIdentity SocketPeerIdentity(int socket);

/// The same for a socket that accept has just given, with `peer` as accept reported it (so
/// that a peer that has reset the connection meanwhile still has its address); the server's end
/// from getsockname.
PeerIdentity AcceptedPeerIdentity(int socket, const PeerAddress& peer);

}  // namespace morvalen::platform
