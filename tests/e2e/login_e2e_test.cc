// Logins: penalties for an address that keeps failing, and who may use the empty password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kAttackerAddress = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kUserAddress = 0x7F000002;      // 127.0.0.2

TEST(LoginTest, AnAddressThatKeepsFailingIsHeldOffAndOthersAreNot) {
  RunningServer server(ServerSetup{.settings = {{"Password", "right"}}});
  ASSERT_TRUE(server.started());
  // Five wrong passwords at once from one address: the fourth and fifth bring a penalty (2 s,
  // then 4 s), counted from the moment the server checked them.
  std::vector<std::unique_ptr<LoopbackClient>> attackers;
  for (int i = 0; i < 5; ++i) {
    attackers.push_back(std::make_unique<LoopbackClient>(server.port(), kAttackerAddress));
    ASSERT_EQ(attackers.back()->ReadLine(), "+\r\n");
  }
  for (auto& attacker : attackers) ASSERT_TRUE(attacker->Send("Pwrong\n"));
  for (auto& attacker : attackers) EXPECT_EQ(attacker->ReadLine(), "-\r\n");

  // Meanwhile the address's new connections are closed at once, without a greeting.
  LoopbackClient turned_away(server.port(), kAttackerAddress);
  EXPECT_TRUE(turned_away.WaitClosed(5s));
  EXPECT_EQ(turned_away.pending(), "");

  // Another address is not affected.
  const auto user_start = Clock::now();
  LoopbackClient user(server.port(), kUserAddress);
  ASSERT_EQ(user.ReadLine(), "+\r\n");
  EXPECT_EQ(user.Ask("Pright"), "+");
  EXPECT_LT(Clock::now() - user_start, 3s);

  // A password on a connection the address already has waits for the penalty's end, even the
  // right one; once it has logged in, the address is forgiven.
  const auto wait_start = Clock::now();
  EXPECT_EQ(attackers[0]->Ask("Pright"), "+");
  EXPECT_GE(Clock::now() - wait_start, 1s);
  LoopbackClient welcome_back(server.port(), kAttackerAddress);
  EXPECT_EQ(welcome_back.ReadLine(), "+\r\n");
}

TEST(LoginTest, ABurstOfGoodLoginsFromOneAddressIsServedInFull) {
  RunningServer server(ServerSetup{.settings = {{"Password", "right"}}});
  ASSERT_TRUE(server.started());
  // As many connections as the server serves at once, all sending the password together.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 127; ++i) clients.push_back(server.Connect());
  for (auto& client : clients) ASSERT_TRUE(client->Send("Pright\n"));
  int logged_in = 0;
  for (auto& client : clients) logged_in += client->ReadLine() == "+\r\n";
  EXPECT_EQ(logged_in, 127);
  for (auto& client : clients) EXPECT_EQ(client->Ask("Ax"), "+");
}

// What a login with the empty password from 127.0.0.1 gets, asked by a child process that runs
// as `uid` (a socket belongs to the user that created it).
std::string EmptyLoginAs(std::uint16_t port, uid_t uid) {
  int results[2];
  if (::pipe(results) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(1);
    LoopbackClient client(port);
    std::string reply = "no greeting";
    if (client.ReadLine() == "+\r\n") reply = client.Ask("P");
    (void)!::write(results[1], reply.data(), reply.size());
    _exit(0);
  }
  ::close(results[1]);
  std::string reply;
  char buffer[64];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
  ::close(results[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return reply;
}

TEST(LoginTest, TheEmptyPasswordAdmitsOnlyTheServersUserAndRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another local user";
  RunningServer server;  // the default: an empty password; the server runs as root
  ASSERT_TRUE(server.started());
  EXPECT_EQ(EmptyLoginAs(server.port(), 65534), "-");  // nobody
  EXPECT_EQ(EmptyLoginAs(server.port(), 0), "+");
  // The start-up says so, after its other lines.
  EXPECT_TRUE(server.data()
                  .Read("stdout.txt")
                  .ends_with("Password is empty: logins are accepted from this machine only\n"))
      << server.data().Read("stdout.txt");
}

}  // namespace
}  // namespace morvalen::testing
