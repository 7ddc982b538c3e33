// The memory budget with the default settings, measured: a full server of logged-in clients (126,
// and one more doing small commands) each send the longest line that MaxLineLength allows, then
// each a W of the longest value; and 20 clients read one byte of a 200 MiB file at once. Run
// alone and in a plain build only (not under the sanitizers, whose runtimes make resident memory
// meaningless).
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

// Every reader selects a 200 MiB file (25 values of 8 MiB, made on disk) and reads one byte of a
// value: the loads take their memory from the budget and share one parse, so the server stays
// under 1 GiB; every read answers the right byte or "-", and small commands on another
// connection are answered within 2 s throughout.
TEST(MemoryBudgetMeasuredTest, ConcurrentReadsOfA200MiBFileStayUnderOneGiB) {
  constexpr int kReaders = 20;
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "600"}}});
  ASSERT_TRUE(server.started());
  WriteLargeIniFile(server.drive() / "big.ini", 25, std::size_t{8} << 20);
  // A file that changed within the last 3 s is read without being shared (its identity might
  // not yet tell a change); real readers come later.
  std::this_thread::sleep_for(3500ms);

  std::atomic<int> right{0}, refused{0}, wrong{0}, finished{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      LoopbackClient client(server.port());
      const bool ready = client.ReadLine() == "+\r\n" && client.Ask("P") == "+" &&
                         client.Ask("AS") == "+" && client.Ask("Kk" + std::to_string(r)) == "+" &&
                         client.Ask("O" + std::to_string(r) + ",1") == "+";
      const std::optional<std::string> selected =
          ready && client.Send("FC:/big.ini\n") ? client.ReadLine(50s) : std::nullopt;
      const std::optional<std::string> value =
          selected == "+\r\n" && client.Send("V\n") ? client.ReadLine(50s) : std::nullopt;
      if (value == "+4D\r\n") {
        ++right;
      } else if (selected == "-\r\n" || value == "-\r\n") {
        ++refused;
      } else {
        ++wrong;
      }
      ++finished;
    });
  }
  auto small = server.Login();
  EXPECT_EQ(small->Ask("FC:/small.ini"), "+");
  EXPECT_EQ(small->Ask("Asmall"), "+");
  EXPECT_EQ(small->Ask("Kk"), "+");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; finished < kReaders && std::chrono::steady_clock::now() - start < 55s; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(small->Ask("W" + std::to_string(1000 + i % 9000)), "+");
    EXPECT_EQ(small->Ask("V"), "+" + std::to_string(1000 + i % 9000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "small commands held up";
    std::this_thread::sleep_for(50ms);
  }
  for (std::thread& reader : readers) reader.join();
  const long peak_kib = PeakResidentKiB(server.process().pid());
  std::cout << "reads of a 200 MiB file: " << right << " right, " << refused << " refused, "
            << wrong << " wrong; peak " << peak_kib / 1024 << " MiB, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " ms" << std::endl;
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(right, 0);
  EXPECT_LT(peak_kib, kLimitKiB);
  EXPECT_FALSE(server.process().Exited());
}

}  // namespace
}  // namespace morvalen::testing
