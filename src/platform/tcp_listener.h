// The stand-alone server's listening sockets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/peer_address.h"
#include "platform/stop_event.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// One local address to listen on: an IPv4 or IPv6 address in numeric form.
struct ListenAddress {
  int family = 0;                        ///< AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  ///< network byte order
  std::string text;                      ///< as written in the setting
};

/// Reads a comma-separated list of numeric addresses ("::", "0.0.0.0", "127.0.0.1", "::1");
/// blanks around an entry are ignored. nullopt for an empty list, an empty entry, or an entry
/// that is not a numeric IPv4 or IPv6 address.
std::optional<std::vector<ListenAddress>> ParseListenAddresses(std::string_view setting);

/// A set of TCP listening sockets, each with a tag that the connections accepted on it carry.
/// Used by the main task only.
class TcpListener {
 public:
  /// Why Add failed, with errno set.
  enum class Failure { kNone, kNoSocket, kCannotBind };

  /// Opens a socket with SO_REUSEADDR on `address` and `port`, and listens with `backlog`.
  /// The IPv6 wildcard "::" is one dual-stack socket (IPV6_V6ONLY off) that IPv4 clients reach
  /// as IPv4-mapped addresses; where IPv6 is off, the IPv4 wildcard takes its place.
  Failure Add(const ListenAddress& address, std::uint16_t port, int backlog, int tag);

  /// The descriptor of the first socket added, -1 when none.
  int FirstDescriptor() const { return sockets_.empty() ? -1 : sockets_.front().socket.get(); }
  /// The descriptor of the socket added `index`th (from 0), -1 when there is none.
  int Descriptor(std::size_t index) const {
    return index < sockets_.size() ? sockets_[index].socket.get() : -1;
  }

  /// What AcceptNext gives: a connection (socket valid, with its listener's tag and normalised
  /// peer), `stopped`, `hangup`, or none of them (a failed accept: the caller waits again).
  struct Accepted {
    UniqueFd socket;
    int tag = 0;
    PeerAddress peer;
    bool stopped = false;
    bool hangup = false;
  };
  /// Waits for the next connection on any socket, for `stop`, or for `hangup` (when given),
  /// which it clears before returning with `hangup` set.
  Accepted AcceptNext(const StopEvent& stop, const StopEvent* hangup = nullptr);

  /// Closes every socket; returns 0, or -1 with errno set when a close failed.
  int Close();

 private:
  struct Entry {
    UniqueFd socket;
    int tag;
  };
  std::vector<Entry> sockets_;
  std::size_t next_ = 0;  ///< where the next search for a ready socket starts
};

}  // namespace morvalen::platform
