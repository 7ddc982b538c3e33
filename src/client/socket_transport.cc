/*
 * Turns a host name into addresses, connects to one of them without blocking, and moves bytes over
 * the result. ConnectSocketFd does the connecting, and ConnectSocket hands its descriptor to a
 * SocketTransport, which owns it from then on. Connecting, sending and receiving follow one
 * pattern: make the system call first, and only when it cannot finish at once wait in
 * WaitForSocket. Send and Receive fix their deadline on entry, so however often they retry, the
 * whole call shares one time-out.
 */
#include "client/socket_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace morvalen::client {
namespace {

using Clock = std::chrono::steady_clock;

int WaitFor(int fd, short events, Clock::time_point deadline) {
  return WaitForSocket(fd, events, deadline);
}

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(platform::UniqueFd socket) : socket_(std::move(socket)) {}

  bool Send(std::string_view bytes, std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
      // With MSG_NOSIGNAL a vanished peer shows up as an error and a false return; otherwise
      // SIGPIPE would by default end the process.
      const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        // The kernel may take only part: if 4 of 10 bytes go out, the view shrinks to the other 6
        // and the loop offers those.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A time-out and a failed poll both end the call. Bytes already taken stay sent, so after
        // false the caller cannot tell how much of the message went out.
        if (WaitFor(socket_.get(), POLLOUT, deadline) != 1) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  bool PeerClosed() override {
    char byte = 0;
    const ssize_t n = ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Unread data makes n 1 and the answer false, even if the peer closed after sending it.
    // Would-block and EINTR say nothing about the peer, so they count as open.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  Received Receive(char* buffer, std::size_t capacity, std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // The capacity must be at least 1: a zero-length read returns 0, which the code below takes
      // for the end of the stream.
      const ssize_t n = ::recv(socket_.get(), buffer, capacity, 0);
      if (n > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(n)};
      if (n == 0) return {ReceiveStatus::kClosed};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {ReceiveStatus::kFailed};
      const int ready = WaitFor(socket_.get(), POLLIN, deadline);
      if (ready == 0) return {ReceiveStatus::kTimedOut};
      if (ready < 0) return {ReceiveStatus::kFailed};
    }
  }

 private:
  platform::UniqueFd socket_;
};

std::string NumericHost(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST];
  // NI_NUMERICHOST formats the address without a reverse lookup, which could block. The text
  // serves messages only, so a failure gives "?" rather than an error.
  if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "?";
  }
  return text;
}

}  // namespace

int WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so a signal that interrupts poll does not lengthen the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already reached gives 0 without polling, even if the descriptor is ready.
    if (left <= 0) return 0;
    pollfd entry{fd, events, 0};
    // poll takes an int, so a wait is capped at 1 << 30 ms, about 12 days; a longer one continues
    // on the next pass.
    const int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    // poll also returns above 0 for a hang-up or socket error, so 1 means "try the call again",
    // not that it will succeed.
    if (n > 0) return 1;
    if (n == 0) continue;  // re-check the deadline
    if (errno != EINTR) return -1;
  }
}

Result<std::vector<SocketAddress>> ResolveHost(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (status != 0) {
    return Error{ErrorKind::kConnectFailed,
                 "cannot resolve host '" + host + "': " + ::gai_strerror(status)};
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    // Guards the memcpy below, whose target is exactly one sockaddr_storage.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    address.text = NumericHost(entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(std::move(address));
  }
  ::freeaddrinfo(list);
  // Reached when no entry was kept, so a successful result holds at least one address.
  if (addresses.empty()) {
    return Error{ErrorKind::kConnectFailed, "host '" + host + "' has no TCP address"};
  }
  return addresses;
}

Result<std::unique_ptr<Transport>> ConnectSocket(const SocketAddress& address,
                                                 std::chrono::milliseconds timeout) {
  Result<platform::UniqueFd> socket = ConnectSocketFd(address, timeout);
  if (!socket) return socket.error();
  return std::unique_ptr<Transport>(std::make_unique<SocketTransport>(std::move(*socket)));
}

Result<platform::UniqueFd> ConnectSocketFd(const SocketAddress& address,
                                           std::chrono::milliseconds timeout) {
  const auto* raw = reinterpret_cast<const sockaddr*>(&address.storage);
  platform::UniqueFd socket(
      ::socket(raw->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  auto failure = [&](int error) {
    return Error{ErrorKind::kConnectFailed,
                 "cannot connect to " + address.text + ": " + std::strerror(error)};
  };
  if (!socket) return failure(errno);
  if (::connect(socket.get(), raw, address.length) != 0) {
    // After EINTR the connection attempt continues in the background just as after EINPROGRESS, so
    // both wait for it instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return failure(errno);
    const int ready = WaitFor(socket.get(), POLLOUT, Clock::now() + timeout);
    if (ready == 0) return failure(ETIMEDOUT);
    if (ready < 0) return failure(errno);
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the error number, which is not in errno.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return failure(error);
  }
  return socket;
}

}  // namespace morvalen::client
