// Every connection has its idle watchdog: a full server never serves one without it, and never
// holds more connections than two tasks each allow.
#include <dirent.h>

#include <thread>
#include <vector>

#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

// (256 tasks - the main task) / two tasks per connection.
constexpr std::size_t kMostConnections = 127;

int OpenSockets(pid_t pid) {
  int count = 0;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[64] = {};
      if (::readlink((folder + entry->d_name).c_str(), target, sizeof target - 1) > 0) {
        count += std::string_view(target).starts_with("socket:");
      }
    }
    ::closedir(dir);
  }
  return count;
}

TEST(WatchdogTest, AConnectionThatFillsTheServerStillTimesOut) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "3"}}});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 128; ++i) idle.push_back(server.Connect());
  auto late = server.Login();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(late->WaitClosed(15s)) << "served without an idle time-out";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  // Each of the others was displaced or timed out as well: none was served unwatched.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_TRUE(idle[i]->WaitClosed(5s)) << "connection " << i << " served without a time-out";
  }
}

TEST(WatchdogTest, NeverMoreConnectionsThanTwoTasksEachAllow) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "600"}}});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<LoopbackClient>> logged_in;
  int turned_away = 0;
  for (int i = 0; i < 140; ++i) {
    auto client = std::make_unique<LoopbackClient>(server.port());
    const std::optional<std::string> greeting = client->ReadLine(5s);
    if (!greeting) {
      turned_away += client->closed();
      continue;
    }
    ASSERT_EQ(greeting, "+\r\n");
    ASSERT_EQ(client->Ask("P"), "+");
    logged_in.push_back(std::move(client));
  }
  EXPECT_EQ(logged_in.size(), kMostConnections);
  EXPECT_EQ(turned_away, 140 - static_cast<int>(kMostConnections));
  // The connections and the listener.
  EXPECT_LE(OpenSockets(server.process().pid()), static_cast<int>(kMostConnections) + 1);
  for (auto& client : logged_in) EXPECT_EQ(client->Ask("Ax"), "+");
}

TEST(WatchdogTest, ATimeOutOfZeroCutsEachConnectionAfterItsGreeting) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "0"}}});
  ASSERT_TRUE(server.started());
  for (int i = 0; i < 30; ++i) {
    LoopbackClient client(server.port());
    EXPECT_EQ(client.ReadLine(5s), "+\r\n") << "connection " << i;
    EXPECT_TRUE(client.WaitClosed(5s)) << "connection " << i;
  }
}

}  // namespace
}  // namespace morvalen::testing
