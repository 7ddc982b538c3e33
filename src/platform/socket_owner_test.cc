#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/socket_channel.h"

namespace morvalen::platform {
namespace {

// A TCP connection to 127.0.0.1 inside this process: the server's end as a SocketChannel. With
// `ipv6_client`, the client's socket is an IPv6 one that connects to ::ffff:127.0.0.1.
struct LoopbackPair {
  explicit LoopbackPair(bool ipv6_client = false) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    if (ipv6_client) {
      sockaddr_in6 mapped{};
      mapped.sin6_family = AF_INET6;
      mapped.sin6_port = address.sin_port;
      mapped.sin6_addr.s6_addr[10] = 0xFF;
      mapped.sin6_addr.s6_addr[11] = 0xFF;
      std::memcpy(&mapped.sin6_addr.s6_addr[12], &address.sin_addr, 4);
      client.Reset(::socket(AF_INET6, SOCK_STREAM, 0));
      EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    } else {
      client.Reset(::socket(AF_INET, SOCK_STREAM, 0));
      EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    server = std::make_unique<SocketChannel>(UniqueFd(::accept(listener.get(), nullptr, nullptr)));
  }
  UniqueFd client;
  std::unique_ptr<SocketChannel> server;
};

TEST(SocketOwnerTest, FindsTheOwnerOfTheClientsSocketByItsExactEnds) {
  LoopbackPair pair;
  const PeerIdentity identity = pair.server->Peer();
  ASSERT_EQ(identity.peer.family, Endpoint::Family::kIPv4);
  EXPECT_EQ(identity.peer.address[0], 127);
  EXPECT_NE(identity.peer.port, identity.local.port);
  EXPECT_FALSE(identity.credentialsUid);

  EXPECT_EQ(TcpSocketOwner(identity.peer, identity.local), ::geteuid());
  // Seen from the other side, the server's own socket; a port pair nobody uses: none.
  EXPECT_EQ(TcpSocketOwner(identity.local, identity.peer), ::geteuid());
  Endpoint gone = identity.peer;
  gone.port ^= 1;
  EXPECT_FALSE(TcpSocketOwner(gone, identity.local));
  // Mixed or addressless families are not looked up.
  Endpoint six = identity.local;
  six.family = Endpoint::Family::kIPv6;
  EXPECT_FALSE(TcpSocketOwner(identity.peer, six));
  EXPECT_FALSE(TcpSocketOwner(Endpoint{}, Endpoint{}));
}

TEST(SocketOwnerTest, OnlyASocketItsOwnerStillHoldsHasAnOwner) {
  struct Case {
    const char* what;
    bool ipv6_client;
    int (*act)(int client);  // what the client does to its socket before the lookup
    bool owned;
  };
  const Case cases[] = {
      {"open", false, [](int) { return 0; }, true},
      {"half-closed, as nc -N does", false, [](int c) { return ::shutdown(c, SHUT_WR); }, true},
      {"an IPv6 socket at ::ffff:127.0.0.1", true, [](int) { return 0; }, true},
      // The kernel still finishes a closed socket (an orphan in FIN-WAIT, then TIME-WAIT) and
      // reports it as uid 0: it belongs to no one.
      {"closed", false, [](int c) { return ::close(c); }, false},
      {"closed, IPv6", true, [](int c) { return ::close(c); }, false},
  };
  for (const Case& c : cases) {
    LoopbackPair pair(c.ipv6_client);
    const PeerIdentity identity = pair.server->Peer();
    ASSERT_EQ(identity.peer.family, Endpoint::Family::kIPv4) << c.what;
    const int client = pair.client.get();
    ASSERT_EQ(c.act(client), 0) << c.what;
    if (!c.owned) (void)pair.client.Release();  // closed already
    const std::optional<std::uint32_t> owner = TcpSocketOwner(identity.peer, identity.local);
    if (c.owned) {
      EXPECT_EQ(owner, ::geteuid()) << c.what;
    } else {
      EXPECT_FALSE(owner) << c.what << ": uid " << owner.value_or(-1);
    }
  }
}

TEST(SocketOwnerTest, ASocketKeepsTheUserThatCreatedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a socket as another user";
  // A child creates its socket as nobody (65534) and connects; the server looks it up.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(1);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    char byte;
    (void)::recv(socket, &byte, 1, 0);  // until the parent has looked
    _exit(0);
  }
  SocketChannel server(UniqueFd(::accept(listener.get(), nullptr, nullptr)));
  const PeerIdentity identity = server.Peer();
  EXPECT_EQ(TcpSocketOwner(identity.peer, identity.local), 65534u);
  server.Cancel();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace morvalen::platform
