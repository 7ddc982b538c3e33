/*
 * Exercises the TLS channel over Unix-domain socket pairs with a certificate made afresh for each
 * test. Server and client ends live in one process, so a call that would block on the other side
 * runs in a std::async thread while the test thread plays the peer. The tests cover a full
 * exchange, a cancelled handshake, a handshake that runs out of time, and files that the context
 * loader must refuse.
 */
#include "platform/tls_channel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/testing/temp_dir.h"

namespace morvalen::platform {
namespace {

class TlsChannelTest : public ::testing::Test {
 protected:
  // Writing to a socket whose peer has closed raises SIGPIPE, which would end the test program
  // instead of failing one call.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        (dir_.path() / "key.pem").string() + " -out " + (dir_.path() / "cert.pem").string() +
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the openssl program is needed";
    std::string error;
    context_ = TlsServerContext::Load(Path("cert.pem"), Path("key.pem"), error);
    ASSERT_TRUE(context_) << error;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server_end_.Reset(fds[0]);
    client_end_.Reset(fds[1]);
  }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

  testing::TempDir dir_;
  std::shared_ptr<const TlsServerContext> context_;
  UniqueFd server_end_;
  UniqueFd client_end_;
};

TEST_F(TlsChannelTest, HandshakeInTheFirstCallThenOneWriteEachWay) {
  TlsChannel server(std::move(server_end_), *context_, std::chrono::seconds(30));
  // Send blocks inside the server's handshake until the client answers, and Connect blocks until
  // the server does, so the two need separate threads.
  auto greeted =
      std::async(std::launch::async, [&] { return server.Send(std::string_view("+\r\n")); });
  std::string error;
  auto client = TlsChannel::Connect(std::move(client_end_), Path("cert.pem"), "127.0.0.1", error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(greeted.get(), 3);
  char buffer[64];
  ASSERT_EQ(client->Receive(buffer), 3);
  const std::string big(70000, 'x');  // several TLS records, taken by one Send
  // The socket's buffer may not hold all 70000 bytes, so the writer could block until the loop
  // below reads.
  auto sent = std::async(std::launch::async, [&] { return client->Send(big); });
  std::string received;
  char chunk[65536];
  while (received.size() < big.size()) {
    // One read yields at most one TLS record, 16384 bytes of plain text, however large the chunk.
    // The 70000 bytes thus take at least five rounds.
    const ssize_t n = server.Receive(chunk);
    ASSERT_GT(n, 0);
    received.append(chunk, n);
  }
  EXPECT_EQ(sent.get(), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(received, big);
  EXPECT_EQ(server.Peer().peer.family, Endpoint::Family::kUnix);  // a Unix-domain peer
  client.reset();  // close_notify: the server sees the end of the stream
  EXPECT_EQ(server.Receive(chunk), 0);
}

TEST_F(TlsChannelTest, CancelEndsAHandshakeThatNeverComes) {
  // The 30 second limit is far beyond the 10 seconds allowed below, so a prompt end can only come
  // from Cancel.
  TlsChannel server(std::move(server_end_), *context_, std::chrono::seconds(30));
  auto pending = std::async(std::launch::async, [&] {
    char buffer[16];
    return server.Receive(buffer);
  });
  // The peer says nothing: only the idle watchdog's cancel ends the wait.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  server.Cancel();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), -1);
  char buffer[16];
  EXPECT_EQ(server.Receive(buffer), -1);  // failed for good
}

// A peer that says nothing, or stops in the middle of its ClientHello, holds the connection no
// longer than the handshake limit, without any watchdog's help.
TEST_F(TlsChannelTest, AHandshakeThatDoesNotCompleteEndsAtItsLimit) {
  // The explicit length is needed because the text contains zero bytes; without it the string
  // would stop at the first one.
  const std::string half_hello("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11);
  for (const std::string& sent : {std::string(), half_hello}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Kept open for the whole round. Were it closed, the server would fail on the end of the
    // stream and the time limit would go untested.
    const UniqueFd client_end(fds[1]);
    TlsChannel server(UniqueFd{fds[0]}, *context_, std::chrono::milliseconds(300));
    ASSERT_EQ(::send(client_end.get(), sent.data(), sent.size(), 0),
              static_cast<ssize_t>(sent.size()));
    auto pending = std::async(std::launch::async, [&] {
      char buffer[16];
      return server.Receive(buffer);
    });
    // The limit is 300 ms; the 10 seconds only leave room for a slow machine.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << sent.size() << " bytes sent";
    EXPECT_EQ(pending.get(), -1);
  }
}

TEST_F(TlsChannelTest, UnreadableOrMismatchedFilesAreRefused) {
  std::string error;
  EXPECT_FALSE(TlsServerContext::Load(Path("cert.pem"), Path("missing.pem"), error));
  // The file name and the system's text must both appear, which shows that the readability check
  // answered before OpenSSL did.
  EXPECT_NE(error.find("missing.pem: No such file or directory"), std::string::npos) << error;
  dir_.Write("junk.pem", "not PEM\n");
  EXPECT_FALSE(TlsServerContext::Load(Path("junk.pem"), Path("key.pem"), error));
  EXPECT_NE(error.find("junk.pem: "), std::string::npos) << error;
  // Another key than the certificate's.
  const std::string other =
      "openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out " +
      Path("other.key") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(other.c_str()), 0);
  // This key is well formed and readable, so only its pairing with the certificate can fail, and
  // the message has to name the key file.
  EXPECT_FALSE(TlsServerContext::Load(Path("cert.pem"), Path("other.key"), error));
  EXPECT_NE(error.find("other.key: "), std::string::npos) << error;
}

}  // namespace
}  // namespace morvalen::platform
