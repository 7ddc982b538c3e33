// Logins: penalties for an address that keeps failing, who may use the empty password, and how
// many connections one source may hold.
//
// Rules that exempt the server's own user and root are tested with the other side played by a
// child process that runs as `nobody`; such tests skip when the test does not run as root.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "e2e/other_user.h"
#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Route = LoopbackClient::Route;

constexpr std::uint32_t kAttackerAddress = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kUserAddress = 0x7F000002;      // 127.0.0.2

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How many lines of `log` contain `text`.
int CountLines(const std::string& log, std::string_view text) {
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

TEST(LoginTest, AnAddressThatKeepsFailingIsHeldOffButNotRootOrOthers) {
  if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another local user";
  RunningServer server(ServerSetup{.settings = {{"Password", "right"}}});
  ASSERT_TRUE(server.started());
  const std::uint16_t port = server.port();
  // The attacker, another local user at 127.0.0.1: five wrong passwords at once. The fourth and
  // fifth bring a penalty (2 s, then 4 s), counted from the moment the server checked them.
  NobodyChild attacker([port](const NobodyChild::Link& link) {
    std::vector<std::unique_ptr<LoopbackClient>> connections;
    for (int i = 0; i < 5; ++i) {
      connections.push_back(std::make_unique<LoopbackClient>(port, kAttackerAddress));
      if (connections.back()->ReadLine() != "+\r\n") link.Report("no greeting");
    }
    for (auto& connection : connections) connection->Send("Pwrong\n");
    for (auto& connection : connections) {
      if (connection->ReadLine() != "-\r\n") link.Report("not refused");
    }
    // Meanwhile the address's new connections are closed at once, without a greeting.
    LoopbackClient turned_away(port, kAttackerAddress);
    const bool closed = turned_away.WaitClosed(5s) && turned_away.pending().empty();
    link.Report(closed ? "turned away" : "greeted");
    // A password on a connection the address already has waits for the penalty's end, even the
    // right one; once it has logged in, the address is forgiven.
    const auto start = Clock::now();
    const std::string reply = connections[0]->Ask("Pright");
    link.Report(reply + " after " + std::to_string(MillisecondsSince(start)) + " ms");
    LoopbackClient welcome_back(port, kAttackerAddress);
    link.Report(welcome_back.ReadLine() == "+\r\n" ? "welcome back" : "still turned away");
  });
  ASSERT_TRUE(attacker.started());
  ASSERT_EQ(attacker.NextReport(), "turned away");

  // While the address is under its penalty, root at the same address is served at once: it is
  // exempt, and its login does not forgive the address.
  const auto root_start = Clock::now();
  LoopbackClient root(port, kAttackerAddress);
  EXPECT_EQ(root.ReadLine(2s), "+\r\n");
  EXPECT_EQ(root.Ask("Pright"), "+");
  EXPECT_LT(MillisecondsSince(root_start), 1000);
  // Another address is not affected.
  const auto user_start = Clock::now();
  LoopbackClient user(port, kUserAddress);
  ASSERT_EQ(user.ReadLine(), "+\r\n");
  EXPECT_EQ(user.Ask("Pright"), "+");
  EXPECT_LT(MillisecondsSince(user_start), 3000);

  const std::optional<std::string> waited = attacker.NextReport();
  ASSERT_TRUE(waited && waited->starts_with("+ after ")) << waited.value_or("nothing");
  EXPECT_GE(std::stoi(waited->substr(8)), 1000) << *waited;
  EXPECT_EQ(attacker.NextReport(), "welcome back");
}

TEST(LoginTest, ABurstOfGoodLoginsFromOneAddressIsServedInFull) {
  RunningServer server(ServerSetup{.settings = {{"Password", "right"}}});
  ASSERT_TRUE(server.started());
  // As many connections as the server serves at once, all sending the password together: far
  // more than one source may hold, but they belong to root, the server's user.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 127; ++i) clients.push_back(server.Connect());
  for (auto& client : clients) ASSERT_TRUE(client->Send("Pright\n"));
  int logged_in = 0;
  for (auto& client : clients) logged_in += client->ReadLine() == "+\r\n";
  EXPECT_EQ(logged_in, 127);
  for (auto& client : clients) EXPECT_EQ(client->Ask("Ax"), "+");
}

// What a login with the empty password gets from a client that connects over `route`.
std::string EmptyLogin(std::uint16_t port, Route route) {
  LoopbackClient client(port, route);
  if (client.ReadLine() != "+\r\n") return "no greeting";
  return client.Ask("P");
}

// The same as `nobody`.
std::string EmptyLoginAsNobody(std::uint16_t port, Route route) {
  NobodyChild child(
      [port, route](const NobodyChild::Link& link) { link.Report(EmptyLogin(port, route)); });
  return child.NextReport().value_or("no report");
}

TEST(LoginTest, TheEmptyPasswordAdmitsOnlyTheServersUserAndRoot) {
  if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another local user";
  const bool ipv6 = HostHasIPv6Loopback();
  // The default: an empty password; the server runs as root.
  RunningServer server(
      ServerSetup{.settings = {{"ListenAddress", ipv6 ? "127.0.0.1,::1" : "127.0.0.1"}}});
  ASSERT_TRUE(server.started());
  std::vector<Route> routes = {Route::kIPv4, Route::kIPv4Mapped};
  if (ipv6) routes.push_back(Route::kIPv6);
  for (const Route route : routes) {
    SCOPED_TRACE(static_cast<int>(route));
    EXPECT_EQ(EmptyLoginAsNobody(server.port(), route), "-");
    // An IPv6 socket at ::ffff:127.0.0.1 reaches the IPv4 listener: its owner still counts.
    EXPECT_EQ(EmptyLogin(server.port(), route), "+");
  }
  // The start-up says so, after its other lines.
  EXPECT_TRUE(server.data()
                  .Read("stdout.txt")
                  .ends_with("Password is empty: logins are accepted from this machine only\n"))
      << server.data().Read("stdout.txt");
}

// Another local user's attack on the empty password: four wrong passwords put its address under
// a penalty, a fifth P waits it out with a change queued behind it, and the socket is closed
// before the P is checked. A closed socket belongs to no one (the kernel reports it as root's),
// so the P must fail and the change never run.
TEST(LoginTest, ASocketClosedWhileItsLoginWaitsIsNobodysAndChangesNothing) {
  if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another local user";
  const bool ipv6 = HostHasIPv6Loopback();
  struct Case {
    const char* what;
    Route route;
    std::string payload;
  };
  const std::string event = "/MORVALEN.LOGIN-TEST." + std::to_string(::getpid());
  std::vector<Case> cases;
  for (const Route route : {Route::kIPv4, Route::kIPv6}) {
    if (route == Route::kIPv6 && !ipv6) continue;
    const bool v4 = route == Route::kIPv4;
    cases.push_back({v4 ? "X, IPv4" : "X, IPv6", route, "XC:/rootfile.ini"});
    cases.push_back({v4 ? "M, IPv4" : "M, IPv6", route, "MC:/madedir"});
    cases.push_back({v4 ? "F, IPv4" : "F, IPv6", route, "FC:/made.ini"});
    cases.push_back({v4 ? "E, IPv4" : "E, IPv6", route, "E" + event});
  }
  sem_t* semaphore = ::sem_open(event.c_str(), O_CREAT | O_EXCL, 0666, 0);
  ASSERT_NE(semaphore, SEM_FAILED);

  // A server of its own for each case (so that each starts without failures), all attacked at
  // once. The access logs tell when the fifth P has been checked.
  std::vector<std::unique_ptr<TempDir>> logs;
  std::vector<std::unique_ptr<RunningServer>> servers;
  for (const Case& c : cases) {
    logs.push_back(std::make_unique<TempDir>());
    servers.push_back(std::make_unique<RunningServer>(
        ServerSetup{.settings = {{"ListenAddress", ipv6 ? "127.0.0.1,::1" : "127.0.0.1"},
                                 {"AccessLog", (logs.back()->path() / "access.log").string()}}}));
    ASSERT_TRUE(servers.back()->started()) << c.what;
    std::ofstream(servers.back()->drive() / "rootfile.ini") << "[a]\nk=v\n";
  }
  std::vector<std::unique_ptr<NobodyChild>> attackers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::uint16_t port = servers[i]->port();
    const Case c = cases[i];
    attackers.push_back(std::make_unique<NobodyChild>([port, c](const NobodyChild::Link& link) {
      LoopbackClient client(port, c.route);
      if (client.ReadLine() != "+\r\n") return link.Report("no greeting");
      for (int n = 0; n < 4; ++n) {
        if (client.Ask("Pwrong") != "-") return link.Report("not refused");
      }
      client.Send("P\n");
      client.Send(c.payload + "\n");
      client.Close();
      link.Report("sent");
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(attackers[i]->NextReport(), "sent") << cases[i].what;
  }
  // The fifth P is checked once the 2 s penalty is over; the change would follow at once.
  const auto deadline = Clock::now() + 20s;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    while (CountLines(logs[i]->Read("access.log"), "login ") < 5 && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  std::this_thread::sleep_for(500ms);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string log = logs[i]->Read("access.log");
    EXPECT_EQ(CountLines(log, "login failed from "), 5) << cases[i].what << ":\n" << log;
    EXPECT_EQ(CountLines(log, "login accepted"), 0) << cases[i].what << ":\n" << log;
    EXPECT_EQ(CountLines(log, "change from"), 0) << cases[i].what << ":\n" << log;
    const std::filesystem::path drive = servers[i]->drive();
    EXPECT_TRUE(std::filesystem::exists(drive / "rootfile.ini")) << cases[i].what;
    EXPECT_FALSE(std::filesystem::exists(drive / "madedir")) << cases[i].what;
    EXPECT_FALSE(std::filesystem::exists(drive / "made.ini")) << cases[i].what;
  }
  int posted = -1;
  EXPECT_EQ(::sem_getvalue(semaphore, &posted), 0);
  EXPECT_EQ(posted, 0) << "the event was posted";
  ::sem_close(semaphore);
  ::sem_unlink(event.c_str());
}

TEST(LoginTest, AHalfClosedClientStillOwnsItsSocket) {
  // As `nc -N` does: the client shuts down its sending side after its lines and waits for the
  // replies. Its socket is still its own, so the empty password still holds.
  RunningServer server;
  ASSERT_TRUE(server.started());
  LoopbackClient client(server.port());
  ASSERT_EQ(client.ReadLine(), "+\r\n");
  ASSERT_TRUE(client.Send("P\n"));
  ASSERT_EQ(::shutdown(client.descriptor(), SHUT_WR), 0);
  EXPECT_EQ(client.ReadLine(), "+\r\n");
}

TEST(LoginTest, OneSourceHoldsAtMostMaxConnectionsPerSourceButRootIsExempt) {
  if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another local user";
  TempDir logs;
  // The default cap, 32 connections per source.
  RunningServer server(ServerSetup{.settings = {{"Password", "right"},
                                                {"TimeOut", "600"},
                                                {"AccessLog", (logs.path() / "a.log").string()}}});
  ASSERT_TRUE(server.started());
  const std::uint16_t port = server.port();
  // Another local user takes every connection it can from 127.0.0.1 and logs them in.
  NobodyChild hog([port](const NobodyChild::Link& link) {
    std::vector<std::unique_ptr<LoopbackClient>> held;
    int greeted = 0;
    int closed_at_once = 0;
    for (int i = 0; i < 40; ++i) {
      auto client = std::make_unique<LoopbackClient>(port, kAttackerAddress);
      const std::optional<std::string> greeting = client->ReadLine(5s);
      if (greeting == "+\r\n" && client->Ask("Pright") == "+") {
        ++greeted;
        held.push_back(std::move(client));
      } else if (!greeting && client->closed()) {
        ++closed_at_once;
      }
    }
    link.Report(std::to_string(greeted) + " greeted, " + std::to_string(closed_at_once) +
                " closed at once");
    // One connection ends: its place is free for the next one.
    held.pop_back();
    std::this_thread::sleep_for(200ms);
    LoopbackClient again(port, kAttackerAddress);
    link.Report(again.ReadLine(5s) == "+\r\n" ? "room again" : "no room");
    link.WaitForStop(30s);
  });
  ASSERT_TRUE(hog.started());
  EXPECT_EQ(hog.NextReport(), "32 greeted, 8 closed at once");
  EXPECT_EQ(hog.NextReport(), "room again");
  // Others are served: another address, and root at the same address.
  for (const std::uint32_t source : {kUserAddress, kAttackerAddress}) {
    LoopbackClient other(port, source);
    EXPECT_EQ(other.ReadLine(2s), "+\r\n") << source;
    EXPECT_EQ(other.Ask("Pright"), "+") << source;
  }
  hog.Stop();
  EXPECT_EQ(hog.Wait(), 0);
  EXPECT_GE(CountLines(logs.Read("a.log"), "refused connection from 127.0.0.1 port "), 1)
      << logs.Read("a.log");
  EXPECT_NE(logs.Read("a.log").find(": too many connections from this source"), std::string::npos)
      << logs.Read("a.log");
}

}  // namespace
}  // namespace morvalen::testing
