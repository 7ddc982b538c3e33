// Floods of the longest lines, for the tests of the server's memory budget.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/running_server.h"

namespace morvalen::testing {

/// A process's peak resident memory in KiB (VmHWM), or -1 when it cannot be read.
inline long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

/// Writes an INI text file at `path` straight to disk: application "S" with `values` keys
/// "k0", "k1", ..., each a value of `value_bytes` bytes of "M".
inline void WriteLargeIniFile(const std::filesystem::path& path, int values,
                              std::size_t value_bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "[S]\n";
  const std::string value(value_bytes, 'M');
  for (int k = 0; k < values; ++k) out << "k" << k << "=" << value << "\n";
}

/// The longest W line that `line_limit` admits: "W", two digits per byte, LF.
inline std::string LongestWriteLine(std::size_t line_limit) {
  const std::size_t bytes = (line_limit - 2) / 2;
  std::string line = "W";
  line.reserve(2 + 2 * bytes);
  for (std::size_t i = 0; i < bytes; ++i) line += "4D";  // 'M'
  line += '\n';
  return line;
}

/// How the longest lines of a flood fared.
struct FloodOutcome {
  int done = 0;     ///< W answered "+"
  int refused = 0;  ///< W answered "-"
  int cut = 0;      ///< the line was refused: the connection ended without a reply (its line
                    ///< could not get memory while the budget stood still)
  int other = 0;    ///< anything else (a wrong reply, no login): always a fault
};

/// `clients` logged-in connections at once, each selecting a file of its own and sending `line`
/// (a W), then waiting for the reply. Meanwhile one more client runs small commands every 50 ms;
/// each must be answered "+" within `small_limit`. `peak_kib` gets the server's VmHWM after the
/// flood. Bounded: every wait has a limit, longer than the longest wait of a line for memory
/// (2 minutes) and its command's work.
inline FloodOutcome FloodWithWrites(RunningServer& server, int clients, const std::string& line,
                                    std::chrono::milliseconds small_limit, long& peak_kib) {
  using namespace std::chrono_literals;
  FloodOutcome outcome;
  std::atomic<int> done{0}, refused{0}, cut{0}, other{0}, finished{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      LoopbackClient client(server.port());
      const bool ready = client.ReadLine() == "+\r\n" && client.Ask("P") == "+" &&
                         client.Ask("FC:/flood" + std::to_string(c) + ".ini") == "+" &&
                         client.Ask("Aflood") == "+" && client.Ask("Kvalue") == "+";
      if (!ready) {
        ++other;
      } else {
        client.Send(line);  // fails part way when the line is refused: the reply tells
        const std::optional<std::string> reply = client.ReadLine(200s);
        if (reply == "+\r\n") {
          ++done;
        } else if (reply == "-\r\n") {
          ++refused;
        } else if (!reply && client.closed()) {
          ++cut;
        } else {
          ++other;
        }
      }
      ++finished;
    });
  }
  auto small = server.Login();
  EXPECT_EQ(small->Ask("FC:/small.ini"), "+");
  EXPECT_EQ(small->Ask("Asmall"), "+");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; finished < clients && std::chrono::steady_clock::now() - start < 300s; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(small->Ask("K" + std::to_string(i % 10)), "+");
    EXPECT_EQ(small->Ask("W" + std::string(2000, 'A')), "+");
    EXPECT_EQ(small->Ask("V"), "+" + std::string(2000, 'A'));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, small_limit) << "small commands held up";
    std::this_thread::sleep_for(50ms);
  }
  for (std::thread& thread : threads) thread.join();
  peak_kib = PeakResidentKiB(server.process().pid());
  outcome.done = done;
  outcome.refused = refused;
  outcome.cut = cut;
  outcome.other = other;
  return outcome;
}

/// `clients` logged-in connections each send `line` without its line end and keep the
/// connection open; returns how many of them the server cut off within `wait` (their line could
/// not get memory). The connections are closed on return.
inline int FloodWithUnfinishedLines(RunningServer& server, int clients, const std::string& line,
                                    std::chrono::milliseconds wait) {
  std::vector<std::unique_ptr<LoopbackClient>> connections;
  for (int c = 0; c < clients; ++c) connections.push_back(server.Login());
  std::vector<std::thread> threads;
  const std::string unfinished = line.substr(0, line.size() - 1);
  for (auto& connection : connections) {
    threads.emplace_back([&unfinished, &connection] { connection->Send(unfinished); });
  }
  // A sender whose line was let in returns once the server has read it all; one that was cut off
  // returns when its send fails.
  for (std::thread& thread : threads) thread.join();
  int cut = 0;
  for (auto& connection : connections) cut += connection->WaitClosed(wait);
  return cut;
}

}  // namespace morvalen::testing
