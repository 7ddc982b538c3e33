// Connections that stop half-way through a large transfer, measured with the default settings:
// a long line that stops arriving and a long reply that is never read hold memory, but only for
// 10 s, so that a 1 MiB W from another client succeeds within 15 s. Run alone and in a plain
// build only: the limits are timed.
#include "e2e/memory_flood.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kWriteLimit = 15s;

// A logged-in client writes a 1 MiB value into a file of its own; returns how long it took, or
// nullopt when the W did not answer "+".
std::optional<std::chrono::milliseconds> TimedMegabyteWrite(RunningServer& server) {
  auto client = server.Login();
  EXPECT_EQ(client->Ask("FC:/writer.ini"), "+");
  EXPECT_EQ(client->Ask("Aa"), "+");
  EXPECT_EQ(client->Ask("Kk"), "+");
  const std::string line = "W" + std::string(std::size_t{2} << 20, 'A') + "\n";
  const auto start = std::chrono::steady_clock::now();
  if (!client->Send(line) || client->ReadLine(40s) != "+\r\n") return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

void ExpectTimely(const std::optional<std::chrono::milliseconds>& took, const char* hold) {
  std::cout << hold << ": 1 MiB W " << (took ? std::to_string(took->count()) + " ms" : "failed")
            << std::endl;
  ASSERT_TRUE(took) << hold;
  EXPECT_LT(*took, kWriteLimit) << hold;
}

TEST(MemoryHoldTimedTest, LinesThatStopArrivingAreCutAndOthersWrite) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  // Eight logged-in connections each send 66 KiB of a W line and stop.
  std::vector<std::unique_ptr<LoopbackClient>> holders;
  for (int c = 0; c < 8; ++c) {
    holders.push_back(server.Login());
    ASSERT_TRUE(holders.back()->Send("W" + std::string(66 * 1024, '4')));
  }
  std::this_thread::sleep_for(500ms);
  ExpectTimely(TimedMegabyteWrite(server), "eight unfinished lines of 66 KiB");
  // The holders were cut off when their lines stood still for 10 s.
  for (auto& holder : holders) EXPECT_TRUE(holder->WaitClosed(10s));
  EXPECT_FALSE(server.process().Exited());
}

TEST(MemoryHoldTimedTest, RepliesThatAreNotReadAreCutAndOthersWrite) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  WriteLargeIniFile(server.drive() / "value.ini", 1, std::size_t{8} << 20);
  // Sixteen connections V the 8 MiB value and never read the reply.
  std::vector<std::unique_ptr<LoopbackClient>> holders;
  for (int c = 0; c < 16; ++c) {
    holders.push_back(server.Login());
    ASSERT_EQ(holders.back()->Ask("FC:/value.ini"), "+");
    ASSERT_EQ(holders.back()->Ask("AS"), "+");
    ASSERT_EQ(holders.back()->Ask("Kk0"), "+");
    ASSERT_TRUE(holders.back()->Send("V\n"));
  }
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  ExpectTimely(TimedMegabyteWrite(server), "sixteen unread replies of 16 MiB");
  // Unread for 10 s, each reply ended its connection: what is left to read ends early.
  std::this_thread::sleep_until(start + 12s);
  int cut = 0;
  for (auto& holder : holders) {
    cut += holder->WaitClosed(5s) &&
           holder->pending().size() < (std::size_t{16} << 20) + std::string_view("+\r\n").size();
  }
  EXPECT_EQ(cut, 16);
  EXPECT_FALSE(server.process().Exited());
}

}  // namespace
}  // namespace morvalen::testing
