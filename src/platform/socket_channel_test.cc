#include "platform/socket_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace morvalen::platform {
namespace {

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server = SocketChannel(UniqueFd(fds[0]));
    client.Reset(fds[1]);
  }
  SocketChannel server{UniqueFd()};
  UniqueFd client;
};

TEST(SocketChannelTest, SendsAndReceivesOneCallEach) {
  SocketPair pair;
  ASSERT_EQ(pair.server.Send(std::string_view("+\r\n")), 3);
  char buffer[8];
  ASSERT_EQ(::recv(pair.client.get(), buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "+\r\n");

  ASSERT_EQ(::send(pair.client.get(), "Q\n", 2, 0), 2);
  EXPECT_EQ(pair.server.Receive(buffer), 2);
  const PeerIdentity identity = pair.server.Peer();
  EXPECT_EQ(identity.peer.family, Endpoint::Family::kUnix);
  EXPECT_EQ(identity.credentialsUid, ::geteuid());
}

TEST(SocketChannelTest, SendToAClosedPeerFailsWithoutSigpipe) {
  SocketPair pair;
  pair.client.Reset();
  // Without MSG_NOSIGNAL this would kill the test process.
  EXPECT_EQ(pair.server.Send(std::string_view("+\r\n")), -1);
}

TEST(SocketChannelTest, CancelEndsReceive) {
  SocketPair pair;
  pair.server.Cancel();
  char buffer[8];
  EXPECT_LE(pair.server.Receive(buffer), 0);
}

TEST(SocketChannelTest, WaitForCancelEndsOnlyOnCancel) {
  SocketPair pair;
  // Incoming data and the peer's half-close are no cancel: the wait runs its time.
  ASSERT_EQ(::send(pair.client.get(), "P\n", 2, 0), 2);
  ASSERT_EQ(::shutdown(pair.client.get(), SHUT_WR), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pair.server.WaitForCancel(std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // Once cancelled (here before the wait: it must not miss an earlier one), it ends at once.
  pair.server.Cancel();
  EXPECT_TRUE(pair.server.WaitForCancel(std::chrono::hours(1)));
}

}  // namespace
}  // namespace morvalen::platform
