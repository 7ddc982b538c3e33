// The stand-alone server's listening socket.
#pragma once

#include <cstdint>

#include "platform/stop_event.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// An IPv4 TCP listening socket on every local address. Used by the main task only.
class TcpListener {
 public:
  /// Creates the socket with SO_REUSEADDR. When creation fails, descriptor() is -1 and Bind
  /// fails.
  TcpListener();

  int descriptor() const { return socket_.get(); }
  /// Binds to `port` on INADDR_ANY; false on failure (port in use, no permission, no socket).
  bool Bind(std::uint16_t port);
  /// Starts listening with the given backlog.
  bool Listen(int backlog);

  /// Waits for the next connection or for `stop`. Returns the accepted socket, or an invalid
  /// descriptor with `stopped` set when `stop` was raised. A failed accept (the client gave up,
  /// descriptors exhausted) returns neither; the caller simply waits again.
  struct Accepted {
    UniqueFd socket;
    bool stopped = false;
  };
  Accepted AcceptNext(const StopEvent& stop);

  /// Closes the socket; returns 0, or -1 with errno set.
  int Close() { return socket_.Reset(); }

 private:
  UniqueFd socket_;
};

}  // namespace morvalen::platform
