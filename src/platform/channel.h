// The byte stream of one client connection, as the protocol code sees it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <span>

#include "platform/peer_identity.h"

namespace morvalen::platform {

/// A connected, bidirectional byte stream: a TCP socket or TLS over one in production, an
/// in-memory double in tests. One Send or Receive call is one system call on a plain socket, one
/// TLS write or read over TLS; callers rely on that (a reply goes out in one send). Send and
/// Receive are called by the connection's own task only; Cancel may be called from another thread
/// while a Receive is pending.
class Channel {
 public:
  virtual ~Channel() = default;

  /// Sends `bytes` with one call. Returns the number of bytes taken (possibly short), or -1 when
  /// the send failed (peer gone, connection reset, channel cancelled). Never raises SIGPIPE.
  virtual ssize_t Send(std::span<const char> bytes) = 0;

  /// Receives at most buffer.size() bytes with one call. Returns the number received (> 0), 0 when
  /// the peer has closed its side, or -1 on an error, including a cancelled channel.
  virtual ssize_t Receive(std::span<char> buffer) = 0;

  /// Ends a pending or later Receive and Send with an error, without releasing the descriptor.
  virtual void Cancel() = 0;

  /// Waits at most `limit` for the channel to be cancelled (or reset by the peer), so that a
  /// connection that has to wait can still be cut off at once. Returns true when it was; false
  /// when the time ran out. Data from the peer, or its closing of its sending side, do not end
  /// the wait. Called by the connection's own task.
  virtual bool WaitForCancel(std::chrono::milliseconds limit) = 0;

  /// Both ends of the connection, as the kernel reports them now.
  virtual PeerIdentity Peer() const = 0;
};

}  // namespace morvalen::platform
