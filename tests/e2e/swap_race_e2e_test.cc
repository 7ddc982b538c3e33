// Directories and symbolic links swapped inside a drive while sessions list, read, write, rename
// and delete through them: nothing outside the drive root is ever reached. A sentinel directory
// beside the drive holds a secret that no reply may show, and must be unchanged at the end.
//   MORVALEN_RACE_OPERATIONS=100000 runs the long version (the default is short, for CI).
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

// Every file below `root` with its content, and every directory.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string content = "<dir>";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    entries[fs::relative(entry.path(), root).string()] = content;
  }
  return entries;
}

TEST(SwapRaceTest, NothingOutsideTheDriveIsEverReached) {
  long operations = 10000;
  if (const char* wanted = std::getenv("MORVALEN_RACE_OPERATIONS")) operations = std::atol(wanted);

  RunningServer server;
  ASSERT_TRUE(server.started());
  const fs::path drive = server.drive();
  const fs::path outside = server.data().path() / "outside";
  fs::create_directories(outside / "a");
  server.data().Write("outside/a/x.ini", "[s]\nk=SECRET\n");
  server.data().Write("outside/secret.ini", "[s]\nk=SECRET\n");
  const auto sentinel = Snapshot(outside);
  fs::create_directories(drive / "a");
  server.data().Write("drive/a/x.ini", "[s]\nk=inside\n");

  // The swapper: "a" is in turn a real directory, an absolute link to the sentinel, a relative
  // link that climbs out of the drive, and a link to ".." (each put in place by one rename).
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const fs::path real = drive / ".real";
    fs::create_directories(real);
    int round = 0;
    while (!stop) {
      const fs::path next = drive / ".next";
      std::error_code ignored;
      fs::remove_all(next, ignored);
      switch (round++ % 4) {
        case 0:
          fs::create_directory(next, ignored);
          std::ofstream(next / "x.ini") << "[s]\nk=inside\n";
          break;
        case 1:
          fs::create_directory_symlink(outside / "a", next, ignored);
          break;
        case 2:
          fs::create_directory_symlink("../../outside/a", next, ignored);
          break;
        default:
          fs::create_directory_symlink("..", next, ignored);
          break;
      }
      fs::remove_all(drive / ".old", ignored);
      fs::rename(drive / "a", drive / ".old", ignored);
      fs::rename(next, drive / "a", ignored);
      ++swaps;
    }
  });

  const std::string secret = Hex("SECRET");
  constexpr int kClients = 4;
  std::atomic<long> done{0};
  std::atomic<int> leaks{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto client = server.Login();
      client->Ask("CC:\\");
      const std::string mine = "n" + std::to_string(c);
      const std::vector<std::string> commands = {"Fa\\x.ini",
                                                 "As",
                                                 "Kk",
                                                 "V",
                                                 "Wdeadbeef",
                                                 "La\\",
                                                 "La\\*.ini",
                                                 "Ma\\" + mine,
                                                 "Xa\\" + mine,
                                                 "Aa\\x.ini",
                                                 "Ra\\y.ini",
                                                 "Aa\\y.ini",
                                                 "Ra\\x.ini",
                                                 "Ca\\",
                                                 "L",
                                                 "CC:\\",
                                                 "Fa\\..\\..\\outside\\secret.ini",
                                                 "V"};
      for (std::size_t i = 0; done < operations; ++i) {
        const std::string& command = commands[i % commands.size()];
        if (!client->Send(command + "\n")) return;
        const std::optional<std::string> reply = client->ReadLine();
        if (!reply) return;
        if (reply->find(secret) != std::string::npos) ++leaks;
        while (command[0] == 'L') {  // the listing's lines, up to the empty one
          const std::string line = client->ReadLine().value_or("\r\n");
          if (line == "\r\n") break;
          if (line.find("secret") != std::string::npos) ++leaks;
        }
        ++done;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  stop = true;
  swapper.join();

  EXPECT_GE(done, operations);
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(Snapshot(outside), sentinel);
  std::cout << done << " operations, " << swaps << " swaps, " << leaks << " leaks\n";
}

TEST(SwapRaceTest, ADriveDirectorySwappedByRenameIsNeverWrittenThroughTheOldOne) {
  // The administrator's swap: `mv ddrive ddrive.old; mkdir ddrive`. Every command after it works
  // in the new directory, however soon it comes.
  TempDir data;
  const fs::path drive = data.path() / "ddrive";
  fs::create_directory(drive);
  RunningServer server(ServerSetup{.settings = {{"DriveD", drive.string()}}});
  ASSERT_TRUE(server.started());
  auto client = server.Login();
  ASSERT_EQ(client->Ask("AS"), "+");
  ASSERT_EQ(client->Ask("Kk"), "+");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(client->Ask("FD:/v.ini"), "+");
    ASSERT_EQ(client->Ask("W31"), "+");
    const fs::path old = data.path() / ("ddrive.old" + std::to_string(round));
    fs::rename(drive, old);
    fs::create_directory(drive);
    EXPECT_EQ(client->Ask("FD:/v.ini"), "+");
    EXPECT_EQ(client->Ask("W32"), "+");
    EXPECT_EQ(client->Ask("MD:/made"), "+");
    EXPECT_EQ(data.Read("ddrive.old" + std::to_string(round) + "/v.ini"), "[S]\nk=1\n");
    EXPECT_EQ(data.Read("ddrive/v.ini"), "[S]\nk=2\n");
    EXPECT_TRUE(fs::is_directory(drive / "made"));
    EXPECT_FALSE(fs::exists(old / "made"));
    fs::remove_all(drive);
    fs::create_directory(drive);
  }
}

}  // namespace
}  // namespace morvalen::testing
