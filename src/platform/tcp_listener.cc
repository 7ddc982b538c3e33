#include "platform/tcp_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

namespace morvalen::platform {

TcpListener::TcpListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int on = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool TcpListener::Bind(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool TcpListener::Listen(int backlog) { return ::listen(socket_.get(), backlog) == 0; }

TcpListener::Accepted TcpListener::AcceptNext(const StopEvent& stop) {
  pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {stop.descriptor(), POLLIN, 0}};
  if (::poll(entries, 2, -1) < 0) return {};  // EINTR: the caller waits again
  if (entries[1].revents != 0) return {UniqueFd(), true};
  if (entries[0].revents & (POLLERR | POLLNVAL)) return {UniqueFd(), true};
  if ((entries[0].revents & POLLIN) == 0) return {};
  UniqueFd socket(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!socket && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
    // The pending connection stays queued and poll would report it again at once: pause
    // briefly instead of spinning until a descriptor is free.
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return {std::move(socket), false};
}

}  // namespace morvalen::platform
