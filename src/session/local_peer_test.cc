/*
 * Runs a table of peers through ClientIsServerUserOrRoot with a fake owner lookup in place of the
 * kernel's. Each row is checked for the verdict and for whether the lookup was called, and the
 * lookup itself checks which ends it was given. The server's uid is passed in as well, so the
 * result does not depend on the user running the test.
 */
#include "session/local_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace morvalen {
namespace {

using Family = platform::Endpoint::Family;

// Not 0, so that the server's user and root are separate cases.
constexpr std::uint32_t kServerUid = 1000;

// An IPv4 address fills the first four bytes; a shorter braced list leaves the rest zero.
platform::Endpoint Ip(Family family, std::array<std::uint8_t, 16> address, std::uint16_t port) {
  platform::Endpoint endpoint;
  endpoint.family = family;
  endpoint.address = address;
  endpoint.port = port;
  return endpoint;
}

struct PeerCase {
  std::string name;
  platform::PeerIdentity peer;
  // The remote rows set kServerUid here although no lookup is due: were the owner asked after all,
  // the verdict would turn true and the row fail.
  std::optional<std::uint32_t> owner;  // what the owner lookup finds
  bool allowed;
  bool looked_up;  // whether the owner lookup must have been asked
};

TEST(LocalPeerTest, OnlyTheServersUserOrRootOnThisMachine) {
  const auto v4_loop = Ip(Family::kIPv4, {127, 0, 0, 1}, 50000);
  const auto v4_loop_other = Ip(Family::kIPv4, {127, 1, 2, 3}, 50000);
  const auto v4_server = Ip(Family::kIPv4, {127, 0, 0, 1}, 3560);
  const auto v4_remote = Ip(Family::kIPv4, {192, 168, 1, 9}, 50000);
  const auto v4_not_loop = Ip(Family::kIPv4, {128, 0, 0, 1}, 50000);
  const auto v6_loop = Ip(Family::kIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 50000);
  const auto v6_server = Ip(Family::kIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3560);
  // Ends in 1 just as ::1 does, so only the check of the first 15 bytes tells them apart.
  const auto v6_remote =
      Ip(Family::kIPv6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 50000);
  const auto v6_unspecified = Ip(Family::kIPv6, {}, 50000);
  platform::Endpoint unix_end;
  unix_end.family = Family::kUnix;

  const PeerCase cases[] = {
      {"unix, server's user", {unix_end, unix_end, kServerUid}, {}, true, false},
      {"unix, root", {unix_end, unix_end, 0}, {}, true, false},
      {"unix, other user", {unix_end, unix_end, 65534}, {}, false, false},
      {"unix, no credentials", {unix_end, unix_end, {}}, {}, false, false},
      {"127.0.0.1, server's user", {v4_loop, v4_server, {}}, kServerUid, true, true},
      {"127.1.2.3, root", {v4_loop_other, v4_server, {}}, 0, true, true},
      {"127.0.0.1, other user", {v4_loop, v4_server, {}}, 65534, false, true},
      {"127.0.0.1, owner not found", {v4_loop, v4_server, {}}, {}, false, true},
      {"::1, server's user", {v6_loop, v6_server, {}}, kServerUid, true, true},
      {"::1, other user", {v6_loop, v6_server, {}}, 1001, false, true},
      {"remote IPv4", {v4_remote, v4_server, {}}, kServerUid, false, false},
      {"128.0.0.1", {v4_not_loop, v4_server, {}}, kServerUid, false, false},
      {"remote IPv6", {v6_remote, v6_server, {}}, kServerUid, false, false},
      {"::", {v6_unspecified, v6_server, {}}, kServerUid, false, false},
      {"unknown", {}, kServerUid, false, false},
  };
  for (const PeerCase& c : cases) {
    // Starts anew for each row, so one row's lookup cannot count for the next.
    bool asked = false;
    const SocketOwnerLookup lookup = [&](const platform::Endpoint& client,
                                         const platform::Endpoint& server) {
      asked = true;
      EXPECT_EQ(client, c.peer.peer) << c.name;
      EXPECT_EQ(server, c.peer.local) << c.name;
      return c.owner;
    };
    EXPECT_EQ(ClientIsServerUserOrRoot(c.peer, kServerUid, lookup), c.allowed) << c.name;
    EXPECT_EQ(asked, c.looked_up) << c.name;
  }
}

}  // namespace
}  // namespace morvalen
