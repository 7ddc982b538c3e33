/*
 * Turns an address setting into binary addresses, opens a listening socket for each one added, and
 * waits on all of them with a single poll. Add takes the entries that ParseListenAddresses yields
 * and stores the socket with its tag. AcceptNext then reports at most one outcome per call, so its
 * caller loops; a stop goes before a hang-up, and a hang-up before connections. The calls share
 * sockets_ and next_ without a lock and belong to one thread.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace morvalen::platform {
namespace {

// Strips spaces and tabs: " ::1 " has its first other character at 1 and its last at 3, so 3
// characters remain. Blanks alone give an empty text, which the parser refuses.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A socket bound to the address and listening; invalid with errno set and `failure` when not.
UniqueFd OpenListeningSocket(const ListenAddress& address, std::uint16_t port, int backlog,
                             TcpListener::Failure& failure) {
  UniqueFd socket(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    failure = TcpListener::Failure::kNoSocket;
    return socket;
  }
  // SO_REUSEADDR lets a restarted server bind while old connections are still in TIME_WAIT.
  const int on = 1;
  // Set explicitly and before bind, because the default for IPV6_V6ONLY is a setting of the host.
  const int off = 0;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length;
  if (address.family == AF_INET6) {
    // Dual-stack for "::", and only the address itself for any other IPv6 address.
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // The address is already in network byte order and is copied as it is; only the port needs
    // htons.
    std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
    length = sizeof v4;
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      ::listen(socket.get(), backlog) != 0) {
    // Closing the socket may change errno, which Add and its caller still read.
    const int saved = errno;
    socket.Reset();
    errno = saved;
    failure = TcpListener::Failure::kCannotBind;
  }
  return socket;
}

TcpListener::Accepted Stopped() {
  TcpListener::Accepted result;
  result.stopped = true;
  return result;
}

bool IsIPv6Wildcard(const ListenAddress& address) {
  if (address.family != AF_INET6) return false;
  for (const std::uint8_t byte : address.bytes) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ListenAddress>> ParseListenAddresses(std::string_view setting) {
  std::vector<ListenAddress> addresses;
  for (;;) {
    const std::size_t comma = setting.find(',');
    // Without a comma, substr takes the whole rest. The copy gives inet_pton the terminated string
    // it needs.
    const std::string text(Trim(setting.substr(0, comma)));
    ListenAddress address;
    address.text = text;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
      address.family = AF_INET;
    } else if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
      address.family = AF_INET6;
    } else {
      return std::nullopt;
    }
    addresses.push_back(std::move(address));
    // After a trailing comma, as in "::1,", the loop runs once more on an empty rest and refuses
    // the whole list.
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  return addresses;
}

TcpListener::Failure TcpListener::Add(const ListenAddress& address, std::uint16_t port, int backlog,
                                      int tag) {
  Failure failure = Failure::kNone;
  UniqueFd socket = OpenListeningSocket(address, port, backlog, failure);
  // Depending on how IPv6 is off, socket() fails with EAFNOSUPPORT or bind() with EADDRNOTAVAIL.
  if (!socket && IsIPv6Wildcard(address) && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
    // IPv6 is off on this host (no module, or disabled): every IPv4 address instead.
    failure = Failure::kNone;
    socket = OpenListeningSocket(ListenAddress{AF_INET, {}, "0.0.0.0"}, port, backlog, failure);
  }
  if (!socket) return failure;
  sockets_.push_back({std::move(socket), tag});
  return Failure::kNone;
}

TcpListener::Accepted TcpListener::AcceptNext(const StopEvent& stop, const StopEvent* hangup) {
  // The listeners first, then the stop event, then the hang-up event.
  std::vector<pollfd> entries;
  entries.reserve(sockets_.size() + 2);
  // Same order as sockets_, so entries[i] belongs to sockets_[i], the stop event is at `count` and
  // the hang-up event at `count` + 1.
  for (const Entry& entry : sockets_) entries.push_back({entry.socket.get(), POLLIN, 0});
  entries.push_back({stop.descriptor(), POLLIN, 0});
  if (hangup != nullptr) entries.push_back({hangup->descriptor(), POLLIN, 0});
  if (::poll(entries.data(), entries.size(), -1) < 0) return {};  // EINTR: the caller waits again
  const std::size_t count = sockets_.size();
  // The stop event is not cleared here, so a later call reports it again while it stays raised.
  if (entries[count].revents != 0) return Stopped();
  if (hangup != nullptr && entries[count + 1].revents != 0) {
    // Left raised, it would end the next poll at once. Connections that are ready now stay queued
    // for the next call.
    hangup->Clear();
    Accepted result;
    result.hangup = true;
    return result;
  }
  // Round robin, so that a flood on one listener does not starve the others.
  for (std::size_t step = 0; step < count; ++step) {
    // With 3 listeners and next_ at 2 the order is 2, 0, 1. Without listeners the loop does not
    // run, so `count` is not 0 in the division.
    const std::size_t i = (next_ + step) % count;
    // poll would report a broken listener again at once, so waiting on would spin.
    if (entries[i].revents & (POLLERR | POLLNVAL)) return Stopped();
    if ((entries[i].revents & POLLIN) == 0) continue;
    // Moved on before the accept, so a listener whose accept fails also gives up its turn.
    next_ = i + 1;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd socket(::accept4(sockets_[i].socket.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                              SOCK_CLOEXEC));
    if (!socket && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      // The pending connection stays queued and poll would report it again at once: pause
      // briefly instead of spinning until a descriptor is free.
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (!socket) return {};
    Accepted result;
    result.socket = std::move(socket);
    result.tag = sockets_[i].tag;
    result.peer = NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&peer), length);
    return result;
  }
  return {};
}

int TcpListener::Close() {
  int result = 0;
  for (Entry& entry : sockets_) {
    // Goes on after a failure, so that the remaining sockets are closed too.
    if (entry.socket.Reset() != 0) result = -1;
  }
  sockets_.clear();
  return result;
}

}  // namespace morvalen::platform
