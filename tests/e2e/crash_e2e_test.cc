// The server killed with SIGKILL at random moments while clients write: after a restart every
// file opens, every value is either the last one answered "+" or the one in flight at the kill,
// never a mix or nothing.
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

// Each round restarts the server; the sanitizer builds start it several times slower, so they run
// fewer rounds (the normal build runs all 200).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRounds = 50;
#else
constexpr int kRounds = 200;
#endif
constexpr int kWriters = 3;

// One value a writer owns: a key in its own file or in the shared file.
struct Item {
  std::string file;
  std::string key;
  std::string acked;      // hex of the last value answered "+" (empty: none yet)
  std::string in_flight;  // hex of the value sent without an answer (empty: none)
};

// A value whose every part names its round and sequence number, so that a mix of two shows.
std::string Value(int round, int writer, int sequence) {
  char part[32];
  std::snprintf(part, sizeof part, "R%03dW%dN%05d;", round, writer, sequence);
  std::string value;
  for (int i = 0; i < 12; ++i) value += part;
  return Hex(value);
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() { std::filesystem::create_directories(data_.path() / "drive"); }

  // Starts the server on a fresh port (the old one may still be in use by dying connections).
  bool Start() {
    port_ = platform::testing::FreeLoopbackPort();
    data_.Write("Morvalen.ini", "[$SYS]\nServerPort=" + std::to_string(port_) +
                                    "\nListenAddress=127.0.0.1\nDriveC=" +
                                    (data_.path() / "drive").string() + "\n");
    server_ = std::make_unique<ServerProcess>(MORVALEN_SERVER_PATH, data_.path(),
                                              ServerProcess::Options{});
    return server_->WaitUntilServing(port_);
  }

  void Kill() {
    server_->Signal(SIGKILL);
    EXPECT_EQ(server_->Wait(10s), 128 + SIGKILL);
    server_.reset();
  }

  // Reads every item back through the restarted server.
  void Verify(std::vector<Item>& items, int round) {
    LoopbackClient client(port_);
    ASSERT_EQ(client.ReadLine(), "+\r\n");
    ASSERT_EQ(client.Ask("P"), "+");
    for (Item& item : items) {
      ASSERT_EQ(client.Ask("F" + item.file), "+") << "round " << round << " " << item.file;
      ASSERT_EQ(client.Ask("AApp"), "+");
      ASSERT_EQ(client.Ask("K" + item.key), "+");
      const std::string reply = client.Ask("V");
      const bool is_acked = item.acked.empty() ? reply == "-" : reply == "+" + item.acked;
      const bool is_in_flight = !item.in_flight.empty() && reply == "+" + item.in_flight;
      EXPECT_TRUE(is_acked || is_in_flight)
          << "round " << round << " " << item.file << " " << item.key << ": " << reply;
      if (is_in_flight) item.acked = item.in_flight;
      item.in_flight.clear();
    }
  }

  TempDir data_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

// Writes values until the connection breaks; tracks what was answered.
void Writer(std::uint16_t port, int round, int writer, Item* own, Item* shared) {
  LoopbackClient client(port);
  if (!client.connected() || client.ReadLine(2s) != "+\r\n") return;
  if (client.Ask("P") != "+") return;
  for (int sequence = 0; sequence < 100000; ++sequence) {
    Item& item = sequence % 2 == 0 ? *own : *shared;
    if (client.Ask("F" + item.file) != "+") return;
    if (client.Ask("AApp") != "+" || client.Ask("K" + item.key) != "+") return;
    item.in_flight = Value(round, writer, sequence);
    const std::string reply = client.Ask("W" + item.in_flight);
    if (reply == "+") {
      item.acked = item.in_flight;
      item.in_flight.clear();
    } else if (reply == "-") {
      ADD_FAILURE() << "W refused in round " << round;
      item.in_flight.clear();
      return;
    } else {
      return;  // no answer: the server is gone; the value may or may not be there
    }
  }
}

TEST_F(CrashTest, KilledDuringConcurrentWrites) {
  std::vector<Item> items;
  for (int w = 0; w < kWriters; ++w) {
    items.push_back({"own" + std::to_string(w) + ".ini", "Key", "", ""});
  }
  for (int w = 0; w < kWriters; ++w) {
    items.push_back({"shared.ini", "Key" + std::to_string(w), "", ""});
  }
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> kill_after_us(0, 30000);
  int kills_with_value_in_flight = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(Start()) << "round " << round;
    Verify(items, round);
    if (HasFailure()) return;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back(Writer, port_, round, w, &items[w], &items[kWriters + w]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
    Kill();
    for (std::thread& t : writers) t.join();
    for (const Item& item : items) kills_with_value_in_flight += !item.in_flight.empty();
  }
  ASSERT_TRUE(Start());
  Verify(items, kRounds);
  std::printf("%d rounds, %d values in flight at a kill\n", kRounds, kills_with_value_in_flight);
}

}  // namespace
}  // namespace morvalen::testing
