// Hostile clients: endless lines, slow dribbles, connections that never log in, floods of junk.
// A well-behaved client keeps being served, and the server's memory stays bounded.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

// How long one A command takes for a logged-in client.
std::chrono::milliseconds AskTime(LoopbackClient& client) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Ask("Ax"), "+");
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST(HostileClientTest, EndlessLinesAreCutOffAndOthersAreServed) {
  RunningServer server(ServerSetup{.settings = {{"MaxLineLength", "65536"}}});
  ASSERT_TRUE(server.started());
  auto good = server.Login();
  // Before login the limit is 4096 bytes, after it MaxLineLength: both endless lines end their
  // own connection without a reply.
  auto anonymous = server.Connect();
  auto logged_in = server.Login();
  const std::string junk(8192, 'x');
  for (int i = 0; i < 16; ++i) {
    anonymous->Send(junk);
    logged_in->Send(junk);
  }
  EXPECT_TRUE(anonymous->WaitClosed());
  EXPECT_TRUE(logged_in->WaitClosed());
  EXPECT_EQ(anonymous->pending(), "");
  EXPECT_LT(AskTime(*good), 1000ms);
}

TEST(HostileClientTest, SlowDribblesAndSilentConnectionsDoNotHoldUpOthers) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  auto good = server.Login();
  // One byte at a time, and a hundred connections that never say anything.
  auto dribble = server.Connect();
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(server.Connect());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(dribble->Send("A"));
    EXPECT_LT(AskTime(*good), 1000ms);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(dribble->Send("\n"));
  EXPECT_EQ(dribble->ReadLine(), "-Not logged in AAAAAAAAA\r\n");
}

TEST(HostileClientTest, AFloodOfConnectionsThatNeverLogInCannotShutOutOthers) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "600"}}});
  ASSERT_TRUE(server.started());
  // Logged-in clients are never displaced.
  std::vector<std::unique_ptr<LoopbackClient>> logged_in;
  for (int i = 0; i < 20; ++i) logged_in.push_back(server.Login());
  // Far more silent connections than the task list holds (two tasks each): every one still gets
  // its greeting, because the oldest silent ones are cut off to make room.
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(server.Connect());
  EXPECT_TRUE(silent.front()->WaitClosed(2s));
  EXPECT_FALSE(silent.back()->WaitClosed(100ms));

  const auto start = std::chrono::steady_clock::now();
  auto newcomer = server.Login();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(newcomer->Ask("Ax"), "+");
  for (auto& client : logged_in) EXPECT_EQ(client->Ask("Ay"), "+");
}

TEST(HostileClientTest, AServerFullOfLoggedInClientsTurnsNewcomersAwayWithoutDisplacingAnyone) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "600"}}});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<LoopbackClient>> logged_in;
  std::unique_ptr<LoopbackClient> turned_away;
  for (int i = 0; i < 200 && !turned_away; ++i) {
    auto client = std::make_unique<LoopbackClient>(server.port());
    const std::optional<std::string> greeting = client->ReadLine(5s);
    if (!greeting) {
      turned_away = std::move(client);
      break;
    }
    ASSERT_EQ(greeting, "+\r\n");
    ASSERT_EQ(client->Ask("P"), "+");
    logged_in.push_back(std::move(client));
  }
  ASSERT_TRUE(turned_away) << "the task list never filled";
  EXPECT_TRUE(turned_away->closed());
  EXPECT_GE(logged_in.size(), 120u);
  for (auto& client : logged_in) EXPECT_EQ(client->Ask("Ax"), "+");
}

TEST(HostileClientTest, FloodsOfJunkKeepMemoryBounded) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  auto good = server.Login();
  const long before = ResidentKiB(server.process().pid());
  // A hundred connections each sending 1 MiB of junk, with and without line ends.
  std::string junk(1 << 20, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) {
    junk[i] = static_cast<char>(i % 97 == 0 ? '\n' : 'a' + i % 26);
  }
  constexpr int kSenders = 4;
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&server, &junk, &finished] {
      for (int i = 0; i < 25; ++i) {
        LoopbackClient client(server.port());
        client.Send(junk);  // the server may close the connection part way: that is fine
      }
      ++finished;
    });
  }
  // Meanwhile the good client is served and the server's memory is watched (bounded in time).
  const auto start = std::chrono::steady_clock::now();
  long peak = before;
  while (finished < kSenders && std::chrono::steady_clock::now() - start < 60s) {
    peak = std::max(peak, ResidentKiB(server.process().pid()));
    EXPECT_LT(AskTime(*good), 2000ms);
    std::this_thread::sleep_for(20ms);
  }
  for (auto& sender : senders) sender.join();
  peak = std::max(peak, ResidentKiB(server.process().pid()));
  EXPECT_LT(peak - before, 64 * 1024)
      << "resident memory grew from " << before << " to " << peak << " KiB";
  EXPECT_LT(AskTime(*good), 1000ms);
  EXPECT_FALSE(server.process().Exited());
}

}  // namespace
}  // namespace morvalen::testing
