/*
 * Checks address normalisation through what callers see: family, text, loopback verdict, port and
 * equality. FromText builds the socket address a kernel call would deliver and passes it through
 * NormalizePeerAddress, so the table can list addresses as text. Malformed and Unix-domain input
 * is built by hand, since text cannot express it.
 */
#include "platform/peer_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

namespace morvalen::platform {
namespace {

PeerAddress FromText(const char* text, std::uint16_t port) {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  if (::inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  }
  EXPECT_EQ(::inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  return NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

TEST(PeerAddressTest, MappedAddressesBecomeIPv4) {
  struct Case {
    const char* given;
    int family;
    const char* text;
    bool loopback;
  };
  const Case cases[] = {
      {"192.0.2.7", AF_INET, "192.0.2.7", false},
      {"::ffff:192.0.2.7", AF_INET, "192.0.2.7", false},
      {"127.0.0.1", AF_INET, "127.0.0.1", true},
      {"::ffff:127.1.2.3", AF_INET, "127.1.2.3", true},
      {"::1", AF_INET6, "::1", true},
      {"2001:db8::1", AF_INET6, "2001:db8::1", false},
      {"::", AF_INET6, "::", false},
      // Only the ::ffff:0:0/96 prefix maps; the deprecated compatible form stays IPv6.
      {"::192.0.2.7", AF_INET6, "::192.0.2.7", false},
  };
  for (const Case& c : cases) {
    const PeerAddress peer = FromText(c.given, 40000);
    EXPECT_EQ(peer.family, c.family) << c.given;
    EXPECT_EQ(peer.Text(), c.text) << c.given;
    EXPECT_EQ(peer.IsLoopback(), c.loopback) << c.given;
    // 40000 is 0x9C40, whose two bytes differ, so on a little-endian host a missing byte swap
    // would show up as 16540.
    EXPECT_EQ(peer.port, 40000) << c.given;
  }
  // The same host by either road is one key.
  EXPECT_EQ(FromText("::ffff:198.51.100.4", 1), FromText("198.51.100.4", 1));
}

TEST(PeerAddressTest, UnixShortAndUnknownAddresses) {
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  const PeerAddress local =
      NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&unix_address), sizeof unix_address);
  EXPECT_EQ(local.Text(), "local");
  EXPECT_TRUE(local.IsLoopback());

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  // Eight bytes cover the family field but not a whole sockaddr_in6, so this reaches the AF_INET6
  // case and fails its length check there, not the earlier one.
  const PeerAddress short_one = NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&v6), 8);
  EXPECT_EQ(short_one.family, AF_UNSPEC);
  EXPECT_FALSE(short_one.IsLoopback());
  EXPECT_EQ(short_one.Text(), "unknown");
  EXPECT_EQ(NormalizePeerAddress(nullptr, 0).family, AF_UNSPEC);
}

}  // namespace
}  // namespace morvalen::platform
