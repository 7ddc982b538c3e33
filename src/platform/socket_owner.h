// Which local user owns the client's socket of a TCP connection within this machine.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/peer_identity.h"

namespace morvalen::platform {

/// The user id that owns the TCP socket on this machine whose own end is `client` and whose
/// far end is `server`: for a connection over loopback, the client's socket, looked up by its
/// exact address and port pair with the kernel's socket-diagnostics netlink interface. IPv4
/// endpoints are looked up among IPv4 sockets (an IPv6 socket connected to an IPv4-mapped
/// address among them), IPv6 ones among IPv6 sockets. Empty when there is no such socket, when
/// no process holds it any more (time-wait, or an orphan: a socket closed by its owner that
/// the kernel still finishes, reported as uid 0 with no inode), when the families differ or are
/// not IP, or when the kernel cannot be asked. A client that only shut down its sending side
/// still holds its socket. A
/// socket's owner is the user that created it; it does not change with the process's later
/// set*uid calls. Any thread; one netlink round trip.
std::optional<std::uint32_t> TcpSocketOwner(const Endpoint& client, const Endpoint& server);

/// The effective user id of this process.
std::uint32_t EffectiveUserId();

}  // namespace morvalen::platform
