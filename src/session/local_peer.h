// Who may use the empty password: clients on this machine that run as the server's user or root.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/peer_identity.h"

namespace morvalen {

/// Finds the user that owns the client's socket of a TCP connection within this machine, given
/// the client's end and the server's end; empty when unknown. In production
/// platform::TcpSocketOwner.
using SocketOwnerLookup = std::function<std::optional<std::uint32_t>(
    const platform::Endpoint& client, const platform::Endpoint& server)>;

/// True for a loopback address: 127.0.0.0/8 or ::1 (IPv4-mapped addresses arrive as IPv4).
bool IsLoopback(const platform::Endpoint& endpoint);

/// True when the client runs on this machine as `server_uid` or as root: a Unix-domain peer by
/// its credentials, a TCP peer on a loopback address by the owner of its socket (`owner_of` is
/// asked only then). Every other client, and one whose user cannot be found, is not.
bool ClientIsServerUserOrRoot(const platform::PeerIdentity& peer, std::uint32_t server_uid,
                              const SocketOwnerLookup& owner_of);

/// ClientIsServerUserOrRoot for this process: the server's user is its effective user, and the
/// kernel is asked for the owner (platform::TcpSocketOwner).
bool ClientIsThisServersUserOrRoot(const platform::PeerIdentity& peer);

}  // namespace morvalen
