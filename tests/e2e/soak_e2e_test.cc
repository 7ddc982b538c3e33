// Soak: 127 connections run a random mix of every command for a bounded time. The server must not
// crash, every reply must be well-formed, and its memory and descriptors must stay level.
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

// Counts the entries of /proc/<pid>/fd, leaving out "." and ".." by their leading dot. A folder
// that cannot be opened counts as 0.
int OpenDescriptors(pid_t pid) {
  int count = 0;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// One command line and whether its answer is a listing (L).
struct Command {
  std::string line;
  bool listing = false;
};

// Picks one of 14 commands, the default standing for 13. The files f0.ini to f3.ini are shared by
// all clients, so their commands collide, while M and X use a name of the client's own.
Command RandomCommand(std::mt19937& random, int client) {
  const std::string mine = "c" + std::to_string(client);
  const std::string file = "f" + std::to_string(random() % 4) + ".ini";
  switch (random() % 14) {
    case 0:
      return {"F" + file};
    case 1:
      return {"A" + std::string(1, static_cast<char>('a' + random() % 3))};
    case 2:
      return {"K" + std::string(1, static_cast<char>('k' + random() % 3))};
    case 3:
      return {"O" + std::to_string(random() % 8) + "," + std::to_string(random() % 8)};
    case 4:
      return {"S"};
    case 5:
      return {"T"};
    case 6:
      return {"V"};
    case 7:
      // The factor 2 keeps the digits in pairs: 0 to 126 of them, which is 0 to 63 bytes.
      return {"W" + std::string(2 * (random() % 64), 'A')};
    case 8:
      return {"D"};
    case 9:
      return {"L", true};
    case 10:
      return {"M" + mine};
    case 11:
      return {"X" + mine};
    case 12:
      return {"C" + std::string(random() % 2 ? "C:\\" : "..")};
    default:
      return {"E\\SEM32\\MORVALEN\\SOAK\\NOBODY"};
  }
}

TEST(SoakTest, RandomMixOnManyConnections) {
  constexpr int kConnections = 127;
  constexpr auto kWarmUp = 2s;
  constexpr auto kRun = 10s;
  RunningServer server;
  ASSERT_TRUE(server.started());
  const pid_t pid = server.process().pid();
  // Taken before the first client connects, so the final count is compared with an idle server.
  const int descriptors_before = OpenDescriptors(pid);

  std::atomic<bool> stop{false};
  std::atomic<long> commands{0};
  // A client returns at its first failure, so it adds at most one here.
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    // The index is copied because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    clients.emplace_back([&, c] {
      // Seeded by index, so each client draws the same sequence in every run; only the
      // interleaving varies.
      std::mt19937 random(static_cast<unsigned>(c));
      auto client = server.Login();
      client->Ask("CC:\\");
      while (!stop) {
        const Command command = RandomCommand(random, c);
        if (!client->Send(command.line + "\n")) {
          ++bad;
          return;
        }
        std::optional<std::string> reply = client->ReadLine();
        // A "-" reply is well-formed too: random commands may be refused, and only a missing or
        // misshapen line counts as bad.
        if (!reply || !reply->ends_with("\r\n") ||
            (!reply->starts_with("+") && !reply->starts_with("-"))) {
          ++bad;
          return;
        }
        // A listing: lines up to an empty one.
        while (command.listing) {
          reply = client->ReadLine();
          if (!reply || !reply->ends_with("\r\n")) {
            ++bad;
            return;
          }
          if (*reply == "\r\n") break;
        }
        ++commands;
      }
      client->Ask("Q");
    });
  }
  std::this_thread::sleep_for(kWarmUp);
  // Sampled after the warm-up and again before the stop, both under full load, so the cost of
  // setting up the connections is not taken for growth.
  const long memory_start = ResidentKiB(pid);
  std::this_thread::sleep_for(kRun);
  const long memory_end = ResidentKiB(pid);
  stop = true;
  for (std::thread& client : clients) client.join();
  // Every connection has quit: its descriptors, and those of its commands, are closed again.
  int descriptors_after = OpenDescriptors(pid);
  // The server may close descriptors a little after the clients end, so this polls for up to 100 *
  // 50 ms = 5 s.
  for (int i = 0; i < 100 && descriptors_after > descriptors_before; ++i) {
    std::this_thread::sleep_for(50ms);
    descriptors_after = OpenDescriptors(pid);
  }

  EXPECT_EQ(bad, 0);
  // Without a minimum, a server that hardly answered could pass with no bad replies.
  EXPECT_GT(commands, 1000);
  EXPECT_FALSE(server.process().Exited());
  if (kPlainBuild) {
    EXPECT_LT(memory_end - memory_start, 16 * 1024)
        << "resident memory " << memory_start << " -> " << memory_end << " KiB";
  }
  EXPECT_LE(descriptors_after, descriptors_before);
  std::cout << commands << " commands; resident " << memory_start << " -> " << memory_end
            << " KiB; descriptors " << descriptors_before << " before, " << descriptors_after
            << " after\n";
}

}  // namespace
}  // namespace morvalen::testing
