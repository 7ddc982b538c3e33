/*
 * Judges a connection by the uid behind its client: a Unix-domain peer brings one along, a
 * loopback peer has it looked up from both ends of the connection, and other peers get none.
 */
#include "session/local_peer.h"

#include "platform/socket_owner.h"

namespace morvalen {

bool IsLoopback(const platform::Endpoint& endpoint) {
  using Family = platform::Endpoint::Family;
  switch (endpoint.family) {
    case Family::kIPv4:
      return endpoint.address[0] == 127;
    case Family::kIPv6: {
      // `::` passes this loop and is turned down by the last byte, 0 instead of 1.
      for (int i = 0; i < 15; ++i) {
        if (endpoint.address[i] != 0) return false;
      }
      return endpoint.address[15] == 1;
    }
    default:
      return false;
  }
}

bool ClientIsServerUserOrRoot(const platform::PeerIdentity& peer, std::uint32_t server_uid,
                              const SocketOwnerLookup& owner_of) {
  std::optional<std::uint32_t> uid;
  if (peer.peer.family == platform::Endpoint::Family::kUnix) {
    uid = peer.credentialsUid;
  } else if (IsLoopback(peer.peer)) {
    uid = owner_of(peer.peer, peer.local);
  }
  // Uid 0 is root, not a missing answer, so presence is tested separately.
  return uid && (*uid == 0 || *uid == server_uid);
}

bool ClientIsThisServersUserOrRoot(const platform::PeerIdentity& peer) {
  return ClientIsServerUserOrRoot(peer, platform::EffectiveUserId(), &platform::TcpSocketOwner);
}

}  // namespace morvalen
