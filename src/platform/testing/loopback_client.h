// A protocol client on 127.0.0.1 for end-to-end tests. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace morvalen::platform::testing {

/// One TCP connection to a server on the loopback address.
class LoopbackClient {
 public:
  /// Connects to 127.0.0.1:`port`; connected() tells whether it worked.
  explicit LoopbackClient(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    Connect(port);
  }

  /// Connects to 127.0.0.1:`port` from the loopback address `source` (host byte order, such as
  /// 0x7F000002 for 127.0.0.2), so that tests can play clients at different addresses.
  LoopbackClient(std::uint16_t port, std::uint32_t source)
      : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(source);
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      socket_.Reset();
      return;
    }
    Connect(port);
  }

  /// How a client reaches a server on this machine.
  enum class Route {
    kIPv4,        ///< from an IPv4 socket to 127.0.0.1
    kIPv6,        ///< from an IPv6 socket to ::1 (the server must listen there)
    kIPv4Mapped,  ///< from an IPv6 socket to ::ffff:127.0.0.1, which reaches 127.0.0.1
  };
  LoopbackClient(std::uint16_t port, Route route)
      : socket_(::socket(route == Route::kIPv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0)) {
    if (route == Route::kIPv4) {
      Connect(port);
      return;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    if (route == Route::kIPv6) {
      address.sin6_addr = in6addr_loopback;
    } else {
      const in_addr_t v4 = htonl(INADDR_LOOPBACK);
      address.sin6_addr.s6_addr[10] = 0xFF;
      address.sin6_addr.s6_addr[11] = 0xFF;
      std::memcpy(&address.sin6_addr.s6_addr[12], &v4, 4);
    }
    if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      socket_.Reset();
    }
  }

  bool connected() const { return socket_.valid(); }
  int descriptor() const { return socket_.get(); }

  /// Sends all of `bytes`; false when the connection failed.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  /// Reads up to and including the next LF. nullopt when the connection closed or nothing came
  /// within `timeout` (check closed() to tell the two apart).
  std::optional<std::string> ReadLine(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  /// Sends `command` and LF, returns the reply line without its CR LF (empty on no reply).
  std::string Ask(std::string_view command) {
    if (!Send(std::string(command) + "\n")) return {};
    std::optional<std::string> line = ReadLine();
    if (!line) return {};
    if (line->ends_with("\r\n")) line->resize(line->size() - 2);
    return *line;
  }

  /// True once the server has closed the connection (waits at most `timeout` for it).
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
      if (!Fill(deadline) && !closed_) return false;
    }
    return true;
  }
  bool closed() const { return closed_; }
  /// Closes the socket: whatever was sent still reaches the server, then a FIN.
  void Close() { socket_.Reset(); }
  /// Closes the socket with a reset (SO_LINGER of 0), as a client that aborts does.
  void Abort() {
    const linger abort{1, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket_.Reset();
  }
  /// Bytes received but not yet returned by ReadLine.
  const std::string& pending() const { return pending_; }

 private:
  void Connect(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      socket_.Reset();
    }
  }

  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket_.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  UniqueFd socket_;
  std::string pending_;
  bool closed_ = false;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t FreeLoopbackPort() {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

}  // namespace morvalen::platform::testing
