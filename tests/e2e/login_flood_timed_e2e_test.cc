// Password guessing at full speed from one address, or from addresses that keep changing, while
// a user logs in from another. Timed: built in the normal build only and run one at a time.
//
// The attacker (another local user at 127.0.0.1, or at ever new 127.x.y.z) keeps its connections
// busy with wrong passwords and reconnects whenever the server closes one; the user (127.0.0.2)
// logs in now and then. The figures are printed for docs/reliability.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "e2e/other_user.h"
#include "e2e/running_server.h"
#include "platform/password_hash.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

constexpr std::uint32_t kAttackerAddress = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kUserAddress = 0x7F000002;      // 127.0.0.2

// Connections that send wrong passwords as fast as the server answers, in one thread of their
// own. A connection that the server closes is opened again 20 ms later. They come from
// kAttackerAddress, or, with `guesses_per_address`, each from a fresh address of 127.0.0.0/8
// that it leaves (closing, and opening again from the next one) after that many guesses.
class Attacker {
 public:
  Attacker(std::uint16_t port, int connections, int guesses_per_address = 0)
      : port_(port), guessesPerAddress_(guesses_per_address), slots_(connections) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Attacker() {
    stop_ = true;
    thread_.join();
  }

  int guesses() const { return guesses_; }         // "-" replies received
  int turnedAway() const { return turned_away_; }  // closed before the greeting

 private:
  struct Slot {
    UniqueFd socket;
    std::string pending;
    bool greeted = false;
    int guesses = 0;  // on this connection
    Clock::time_point reconnectAt{};
  };

  // The next fresh address: 127.1.0.1 onwards, never 127.0.0.x.
  std::uint32_t NextAddress() {
    const std::uint32_t n = nextAddress_++;
    return 0x7F010000u + (n / 255) * 256 + n % 255 + 1;
  }

  void Open(Slot& slot) {
    slot.pending.clear();
    slot.greeted = false;
    slot.guesses = 0;
    slot.socket.Reset(::socket(AF_INET, SOCK_STREAM, 0));
    const timeval limit{1, 0};  // bounds the connect too
    ::setsockopt(slot.socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(guessesPerAddress_ > 0 ? NextAddress() : kAttackerAddress);
    if (::bind(slot.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close(slot);
      return;
    }
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(slot.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close(slot);
    }
  }

  void Close(Slot& slot) {
    if (slot.socket && !slot.greeted) ++turned_away_;
    slot.socket.Reset();
    slot.reconnectAt = Clock::now() + 20ms;
  }

  void Guess(Slot& slot) {
    if (::send(slot.socket.get(), "Pwrong\n", 7, MSG_NOSIGNAL) != 7) Close(slot);
  }

  void Run() {
    std::vector<pollfd> entries;
    std::vector<Slot*> owners;
    while (!stop_) {
      entries.clear();
      owners.clear();
      for (Slot& slot : slots_) {
        if (!slot.socket && Clock::now() >= slot.reconnectAt) Open(slot);
        if (!slot.socket) continue;
        entries.push_back({slot.socket.get(), POLLIN, 0});
        owners.push_back(&slot);
      }
      if (::poll(entries.data(), entries.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents == 0) continue;
        Slot& slot = *owners[i];
        char buffer[256];
        const ssize_t n = ::recv(slot.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
          if (n == 0 || (errno != EAGAIN && errno != EINTR)) Close(slot);
          continue;
        }
        slot.pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end;
             slot.socket && (end = slot.pending.find('\n')) != std::string::npos;) {
          const bool refused = slot.pending[0] == '-';
          slot.pending.erase(0, end + 1);
          if (!slot.greeted) {
            slot.greeted = true;
          } else if (refused) {
            ++guesses_;
            ++slot.guesses;
          }
          if (guessesPerAddress_ > 0 && slot.guesses >= guessesPerAddress_) {
            Close(slot);
          } else {
            Guess(slot);
          }
        }
      }
    }
  }

  const std::uint16_t port_;
  const int guessesPerAddress_;
  std::uint32_t nextAddress_ = 0;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int> guesses_{0};
  std::atomic<int> turned_away_{0};
  std::thread thread_;
};

// How long the user takes from connecting to its login's "+"; nullopt when it did not get in
// within `limit`.
std::optional<Clock::duration> UserLogin(std::uint16_t port, const std::string& password,
                                         std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const auto left = [&] {
    return std::max(
        1ms, std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now()));
  };
  LoopbackClient user(port, kUserAddress);
  if (!user.connected() || user.ReadLine(left()) != "+\r\n") return std::nullopt;
  if (!user.Send("P" + password + "\n") || user.ReadLine(left()) != "+\r\n") return std::nullopt;
  const auto took = Clock::now() - start;
  user.Send("Q\n");
  return took;
}

struct FloodCase {
  const char* name;
  int connections;
  bool hashed;
  int guessesPerAddress;            // 0: every connection from one address
  double maxRate;                   // guesses per second the attacker may get at most
  int tries;                        // the user's logins
  std::chrono::milliseconds quick;  // a login within this counts as quick
  int minQuick;                     // of the tries
  bool userLoggedInBefore;          // the user's address logged in once before the attack
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class LoginFloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(LoginFloodTest, TheAttackerIsSlowedAndTheUserGetsIn) {
  if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another local user";
  const FloodCase& c = GetParam();
  std::string stored = "right";
  if (c.hashed) {
    const std::optional<std::string> hash = platform::HashPassword("right");
    ASSERT_TRUE(hash);
    stored = *hash;
  }
  RunningServer server(ServerSetup{.settings = {{"Password", stored}, {"TimeOut", "600"}}});
  ASSERT_TRUE(server.started());
  if (c.userLoggedInBefore) {
    ASSERT_TRUE(UserLogin(server.port(), "right", 5s));
  }

  const auto start = Clock::now();
  // The attacker is another local user: the server's own user and root are exempt from
  // penalties and from the per-source cap.
  const std::uint16_t port = server.port();
  NobodyChild attack([port, &c](const NobodyChild::Link& link) {
    Attacker attacker(port, c.connections, c.guessesPerAddress);
    link.WaitForStop(60s);
    link.Report(std::to_string(attacker.guesses()) + " " + std::to_string(attacker.turnedAway()));
  });
  ASSERT_TRUE(attack.started());
  std::this_thread::sleep_for(3s);  // let the attack reach its full pace
  int quick = 0;
  int refused = 0;  // no greeting, or no "+", within 5 s
  Clock::duration slowest{};
  for (int i = 0; i < c.tries; ++i) {
    const std::optional<Clock::duration> took = UserLogin(server.port(), "right", 5s);
    if (took && *took <= c.quick) ++quick;
    if (took) slowest = std::max(slowest, *took);
    if (!took) ++refused;
    std::this_thread::sleep_for(500ms);
  }
  attack.Stop();
  const std::optional<std::string> counts = attack.NextReport(10s);
  ASSERT_TRUE(counts);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int guesses = 0;
  int turned_away = 0;
  std::sscanf(counts->c_str(), "%d %d", &guesses, &turned_away);
  const double rate = guesses / seconds;
  std::printf(
      "%s: %d attacking connections, %d guesses in %.1f s (%.2f/s), %d connections turned "
      "away; user logged in within %.0f s in %d of %d tries (%d not within 5 s), slowest "
      "login %.2f s\n",
      c.name, c.connections, guesses, seconds, rate, turned_away,
      std::chrono::duration<double>(c.quick).count(), quick, c.tries, refused,
      std::chrono::duration<double>(slowest).count());
  EXPECT_LE(rate, c.maxRate);
  EXPECT_GE(quick, c.minQuick);
}

// From one address: the per-source penalties hold the attacker to a few guesses a second.
// Rotating addresses (a fresh one every 3 guesses, under every per-source threshold): the
// server-wide failure rate holds it to 10 a second, and a user whose address logged in before
// is served first.
INSTANTIATE_TEST_SUITE_P(
    Flood, LoginFloodTest,
    ::testing::Values(FloodCase{"Plain60", 60, false, 0, 3.0, 20, 2s, 19, false},
                      FloodCase{"Plain300", 300, false, 0, 3.0, 20, 2s, 19, false},
                      FloodCase{"Hash130", 130, true, 0, 3.0, 20, 2s, 19, false},
                      FloodCase{"RotatingHash125", 125, true, 3, 10.0, 10, 5s, 9, true},
                      FloodCase{"RotatingPlain125", 125, false, 3, 10.0, 10, 5s, 9, true}),
    [](const ::testing::TestParamInfo<FloodCase>& flood) { return std::string(flood.param.name); });

}  // namespace
}  // namespace morvalen::testing
