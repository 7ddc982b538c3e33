// The memory budget with the default settings, measured: a full server of logged-in clients (126,
// and one more doing small commands) each send the longest line that MaxLineLength allows, then
// each a W of the longest value. Run alone and in a
// plain build only (not under the sanitizers, whose runtimes make resident memory meaningless).
#include "e2e/memory_flood.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLineLimit = 16 << 20;  // MaxLineLength's default
constexpr int kClients = 126;  // and the small commands' client: the most a server serves
constexpr long kLimitKiB = 1024 * 1024;

TEST(MemoryBudgetMeasuredTest, ManyLongestLinesAndWritesStayUnderOneGiB) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "600"}}});
  ASSERT_TRUE(server.started());
  const std::string line = LongestWriteLine(kLineLimit);

  const int cut = FloodWithUnfinishedLines(server, kClients, line, 200ms);
  const long unfinished_peak = PeakResidentKiB(server.process().pid());
  std::cout << "unfinished lines: " << cut << " of " << kClients << " cut off, peak "
            << unfinished_peak / 1024 << " MiB\n";
  EXPECT_GT(cut, 0);
  EXPECT_LT(unfinished_peak, kLimitKiB);
  ASSERT_FALSE(server.process().Exited());
  std::this_thread::sleep_for(1s);  // the server lets go of the closed connections

  long peak_kib = 0;
  const FloodOutcome outcome = FloodWithWrites(server, kClients, line, 2s, peak_kib);
  std::cout << "writes: " << outcome.done << " done, " << outcome.refused << " refused, "
            << outcome.cut << " cut off; peak " << peak_kib / 1024 << " MiB" << std::endl;
  // Lines wait for memory while the writes ahead of them finish: every W is done or refused.
  EXPECT_EQ(outcome.other, 0);
  EXPECT_EQ(outcome.cut, 0);
  EXPECT_EQ(outcome.done + outcome.refused, kClients);
  EXPECT_GT(outcome.done, 0);
  EXPECT_LT(peak_kib, kLimitKiB);
  EXPECT_FALSE(server.process().Exited());
}

}  // namespace
}  // namespace morvalen::testing
