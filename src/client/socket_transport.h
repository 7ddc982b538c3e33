// TCP connections for the client: name resolution, connecting with a time-out, and a Transport
// on the connected socket.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/result.h"
#include "client/transport.h"
#include "platform/unique_fd.h"

namespace morvalen::client {

/// One address a host name resolved to.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  /// The numeric form, such as "127.0.0.1" or "::1", for messages.
  std::string text;
};

/// Every address of `host` (a name or a numeric IPv4 or IPv6 address) for TCP `port`, in the
/// resolver's order. kConnectFailed when the name does not resolve.
Result<std::vector<SocketAddress>> ResolveHost(const std::string& host, std::uint16_t port);

/// A TCP connection to `address`, established within `timeout`. kConnectFailed otherwise, with
/// the system's reason in the message.
Result<std::unique_ptr<Transport>> ConnectSocket(const SocketAddress& address,
                                                 std::chrono::milliseconds timeout);

/// The same connection as its non-blocking socket, for transports layered on it (TLS).
Result<platform::UniqueFd> ConnectSocketFd(const SocketAddress& address,
                                           std::chrono::milliseconds timeout);

/// Waits for `events` (POLLIN, POLLOUT) on `fd` until `deadline`: 1 ready, 0 timed out, -1 failed.
int WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace morvalen::client
