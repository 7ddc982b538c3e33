// The server-wide memory budget, with a lowered budget and line limit, so that it runs quickly
// in every build: floods of long lines are bounded, and small commands keep being served. With
// the default settings, one client writes and reads back the longest value a line can hold.
#include "e2e/memory_flood.h"

#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLineLimit = 8 << 20;
constexpr int kClients = 20;

ServerSetup LoweredBudget() {
  return {.settings = {{"MaxLineLength", std::to_string(kLineLimit)},
                       {"MemoryBudget", std::to_string(64 << 20)},
                       {"TimeOut", "600"}}};
}

// A logged-in client sends `line` (a W) and reads the value back with V.
void WriteAndReadBack(RunningServer& server, const std::string& line) {
  auto client = server.Login();
  ASSERT_EQ(client->Ask("FC:/alone.ini"), "+");
  ASSERT_EQ(client->Ask("Aa"), "+");
  ASSERT_EQ(client->Ask("Kk"), "+");
  ASSERT_TRUE(client->Send(line));
  ASSERT_EQ(client->ReadLine(60s), "+\r\n");
  ASSERT_TRUE(client->Send("V\n"));
  const std::optional<std::string> value = client->ReadLine(60s);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), line.size() + 1);
  EXPECT_TRUE(*value == "+" + line.substr(1, line.size() - 2) + "\r\n");
}

TEST(MemoryBudgetTest, UnfinishedLongestLinesTakeNoMoreThanTheBudget) {
  RunningServer server(LoweredBudget());
  ASSERT_TRUE(server.started());
  const std::string line = LongestWriteLine(kLineLimit);
  // Three lines fit into the lines' half of the budget at once; the others wait, and are cut off
  // after 10 s without memory given back; by then the three have stood still for as long, and are
  // cut off too.
  const int cut = FloodWithUnfinishedLines(server, kClients, line, 2s);
  EXPECT_EQ(cut, kClients);
  if (kPlainBuild) {
    EXPECT_LT(PeakResidentKiB(server.process().pid()), 96 * 1024);
  }
  EXPECT_FALSE(server.process().Exited());
  auto client = server.Login();
  EXPECT_EQ(client->Ask("Ax"), "+");
}

TEST(MemoryBudgetTest, ConcurrentLongestWritesAreDoneOrRefusedAndSmallCommandsGoOn) {
  RunningServer server(LoweredBudget());
  ASSERT_TRUE(server.started());
  const std::string line = LongestWriteLine(kLineLimit);
  long peak_kib = 0;
  const FloodOutcome outcome = FloodWithWrites(server, kClients, line, 5s, peak_kib);
  EXPECT_EQ(outcome.other, 0);
  EXPECT_GT(outcome.done, 0);
  if (kPlainBuild) {
    // The lines wait for memory while the writes ahead of them finish: none is cut off. Under a
    // sanitizer one write can outlast a line's idle patience, so there a cut is allowed.
    EXPECT_EQ(outcome.done + outcome.refused, kClients) << outcome.cut << " cut off";
    EXPECT_LT(peak_kib, 160 * 1024) << outcome.done << " done, " << outcome.refused << " refused, "
                                    << outcome.cut << " cut off";
  }
  ASSERT_FALSE(server.process().Exited());

  // Alone, a client writes the longest value and reads it back.
  WriteAndReadBack(server, line);
}

TEST(MemoryBudgetTest, WithTheDefaultsOneClientWritesAndReadsBackTheLongestValue) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  WriteAndReadBack(server, LongestWriteLine(16 << 20));  // MaxLineLength's default
}

}  // namespace
}  // namespace morvalen::testing
