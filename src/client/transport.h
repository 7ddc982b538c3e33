// The byte stream under a client connection, so that the protocol logic runs without sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace morvalen::client {

/// What a receive brought.
enum class ReceiveStatus { kData, kClosed, kTimedOut, kFailed };

struct Received {
  ReceiveStatus status;
  std::size_t count = 0;  ///< bytes stored, for kData (at least 1)
};

/// A connected byte stream. Used by one thread at a time.
class Transport {
 public:
  virtual ~Transport() = default;
  /// Sends all of `bytes` within `timeout`; false when the connection failed or timed out.
  virtual bool Send(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
  /// Waits at most `timeout` for bytes and stores up to `capacity` of them in `buffer`.
  virtual Received Receive(char* buffer, std::size_t capacity,
                           std::chrono::milliseconds timeout) = 0;
  /// True when the peer has already closed the connection (or it failed), found without
  /// waiting and without consuming data.
  virtual bool PeerClosed() { return false; }
};

}  // namespace morvalen::client
