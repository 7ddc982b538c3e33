#include "platform/socket_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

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
  EXPECT_TRUE(pair.server.PeerIsLocal());  // a Unix-domain peer is local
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

}  // namespace
}  // namespace morvalen::platform
