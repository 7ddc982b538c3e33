// The client library against the real server on loopback.
#include <gtest/gtest.h>

#include "client/client.h"
#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

using client::Client;
using client::ErrorKind;
using client::Item;
using client::ListEntry;

// Drives the client library through values, names and lists, directories and failures, with a
// separate server for each test. Most tests take a logged-in client from LoggedIn, while the
// failure test connects by itself because it has to see a login refused. Steps within a test build
// on the state left by earlier ones, so their order matters. Refusals are checked by error kind,
// not by message text.
std::string AllBytes() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

// Uses EXPECT because the ASSERT macros return without a value, which a function returning a
// Client cannot do. The connected client is moved out to the caller.
Client LoggedIn(RunningServer& server, const std::string& password = "",
                client::ClientOptions options = {}) {
  client::Result<Client> connected = Client::Connect("127.0.0.1", server.port(), options);
  EXPECT_TRUE(connected) << connected.error().message;
  EXPECT_TRUE(connected->Login(password));
  return std::move(*connected);
}

TEST(ClientE2eTest, ValuesOfEveryByteRoundTrip) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  client::ClientOptions options;
  options.write_chunk_bytes = 1000;  // a 5000-byte value goes in five windows
  Client c = LoggedIn(server, "", options);
  const Item item{"C:/values.ini", "App", "Key"};
  ASSERT_TRUE(c.Set(item, AllBytes()));
  EXPECT_EQ(c.Get(item).value(), AllBytes());
  EXPECT_EQ(c.Size(item).value(), 256u);
  // Each byte of the value equals its offset, so three bytes from 0x41 are "ABC".
  EXPECT_EQ(c.GetWindow(item, 0x41, 3).value(), "ABC");

  std::string large;
  // The pattern repeats every 256 bytes, which does not divide the window size of 1000. Each
  // window therefore starts differently (the first with 0, the second with 7000 mod 256 = 88), and
  // a misplaced one shows.
  for (int i = 0; i < 5000; ++i) large += static_cast<char>(i * 7);
  ASSERT_TRUE(c.Set(item, large));
  EXPECT_EQ(c.Get(item).value(), large);
  ASSERT_TRUE(c.SetWindow(item, 1, "xy", true));
  EXPECT_EQ(c.Get(item).value(), large.substr(0, 1) + "xy" + large.substr(3));
  // An empty value is still a value: Get succeeds, whereas a deleted key is refused.
  ASSERT_TRUE(c.Set(item, ""));
  EXPECT_EQ(c.Get(item).value(), "");
}

TEST(ClientE2eTest, NamesListsAndDeletion) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  Client c = LoggedIn(server);
  ASSERT_TRUE(c.Set({"C:/lists.ini", "First", "a"}, "1"));
  ASSERT_TRUE(c.Set({"C:/lists.ini", "First", "b"}, "2"));
  ASSERT_TRUE(c.Set({"C:/lists.ini", " Second", "k=v"}, "3"));
  // The expected order is that of creation; sorted by bytes, the name with the leading blank would
  // come first.
  EXPECT_EQ(c.Applications("C:/lists.ini").value(), (std::vector<std::string>{"First", " Second"}));
  EXPECT_EQ(c.Keys("C:/lists.ini", "First").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.Keys("C:/lists.ini", "None").error().kind, ErrorKind::kRefused);
  EXPECT_TRUE(c.Applications("C:/empty.ini").value().empty());

  ASSERT_TRUE(c.Delete({"C:/lists.ini", "First", "a"}));
  EXPECT_EQ(c.Get({"C:/lists.ini", "First", "a"}).error().kind, ErrorKind::kRefused);
  // An empty key deletes the whole application, here with "b" still in it.
  ASSERT_TRUE(c.Delete({"C:/lists.ini", "First", ""}));
  EXPECT_EQ(c.Applications("C:/lists.ini").value(), std::vector<std::string>{" Second"});
  EXPECT_TRUE(c.Delete({"C:/lists.ini", "Gone", "gone"}));
  EXPECT_EQ(c.Get({"C:/no/such/dir.ini", "A", "K"}).error().kind, ErrorKind::kRefused);
}

TEST(ClientE2eTest, FilesAndDirectories) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  Client c = LoggedIn(server);
  EXPECT_EQ(c.List("").value(), (std::vector<ListEntry>{{"C:", true}}));
  ASSERT_TRUE(c.MakeDirectory("C:/sub"));
  EXPECT_EQ(c.MakeDirectory("C:/sub").error().kind, ErrorKind::kRefused);
  // Written straight into the host directory behind drive C, so the listing has a file the client
  // did not make.
  server.data().Write("drive/sub/old.txt", "x");
  ASSERT_TRUE(c.ChangeDirectory("C:/sub"));
  EXPECT_EQ(c.List("").value(), (std::vector<ListEntry>{{"..", true}, {"old.txt", false}}));
  ASSERT_TRUE(c.Rename("old.txt", "new.txt"));
  EXPECT_EQ(c.Rename("old.txt", "newer.txt").error().kind, ErrorKind::kRefused);
  EXPECT_EQ(c.List("new.txt").value(), (std::vector<ListEntry>{{"new.txt", false}}));
  ASSERT_TRUE(c.Remove("new.txt"));
  ASSERT_TRUE(c.ChangeDirectory(".."));
  // The name resolves against C:, where the ".." above led back, and the directory is empty by
  // now.
  ASSERT_TRUE(c.Remove("sub"));
  EXPECT_FALSE(std::filesystem::exists(server.drive() / "sub"));
  EXPECT_EQ(c.ChangeDirectory("C:/missing").error().kind, ErrorKind::kRefused);
  EXPECT_EQ(c.PostEvent("\\SEM32\\MORVALEN\\NO-SUCH-EVENT").error().kind, ErrorKind::kRefused);
}

TEST(ClientE2eTest, ConnectionAndLoginFailures) {
  ServerSetup setup;
  setup.settings["Password"] = "secret";
  RunningServer server(setup);
  ASSERT_TRUE(server.started());
  client::Result<Client> c = Client::Connect("127.0.0.1", server.port());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Login("wrong").error().kind, ErrorKind::kLoginRefused);
  // The refused login leaves the connection usable, so the same client can try again.
  ASSERT_TRUE(c->Login("secret"));

  const std::uint16_t closed_port = platform::testing::FreeLoopbackPort();
  client::Result<Client> refused = Client::Connect("127.0.0.1", closed_port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kConnectFailed);

  // Waiting for the process to end makes sure that the next command cannot still be answered.
  server.process().Signal(SIGKILL);
  ASSERT_TRUE(server.process().Wait().has_value());
  const client::Status lost = c->ChangeDirectory("C:");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, ErrorKind::kConnectionLost);
}

}  // namespace
}  // namespace morvalen::testing
