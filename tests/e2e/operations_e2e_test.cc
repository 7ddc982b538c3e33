// What an administrator sees and configures: console lines, the access log with its fail2ban
// filter, listening addresses, and the TLS listener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/other_user.h"
#include "e2e/running_server.h"
#include "e2e/test_helpers.h"
#include "platform/socket_channel.h"
#include "platform/tcp_listener.h"
#include "platform/tls_channel.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output, or nullopt when it could not run or failed.
std::optional<std::string> RunShell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The hosts that the project's fail2ban filter finds in the log file `log_path`, one a line, as
// fail2ban-regex reports them; nullopt (after reporting a failure) when it could not run.
std::optional<std::string> Fail2banHosts(const std::string& log_path) {
  auto hosts = RunShell("fail2ban-regex -o ip " + log_path +
                        " " MORVALEN_DIST_DIR "/fail2ban/filter.d/morvalen.conf 2>&1");
  if (!hosts) ADD_FAILURE() << "fail2ban-regex did not run (tools/install-deps installs fail2ban)";
  return hosts;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A connected TCP socket to `address` (numeric IPv4 or IPv6) and `port`, or an invalid one.
platform::UniqueFd ConnectTcp(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length;
  int family = AF_INET;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    length = sizeof v4;
  } else {
    family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    length = sizeof v6;
  }
  platform::UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval limit{10, 0};  // no test waits for ever
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) socket.Reset();
  return socket;
}

// A line-at-a-time client over any channel (plain or TLS).
class ChannelClient {
 public:
  explicit ChannelClient(std::unique_ptr<platform::Channel> channel)
      : channel_(std::move(channel)) {}
  /// The next line without its CR LF; empty when the connection ended first.
  std::string ReadLine() {
    for (int reads = 0; reads < 100000; ++reads) {
      const std::size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return line;
      }
      char buffer[16384];
      const ssize_t n = channel_->Receive(buffer);
      if (n <= 0) return {};
      pending_.append(buffer, n);
    }
    return {};
  }
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (channel_->Send(line) != static_cast<ssize_t>(line.size())) return {};
    return ReadLine();
  }

 private:
  std::unique_ptr<platform::Channel> channel_;
  std::string pending_;
};

class OperationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(OperationsTest, BindFailureGivesItsReasonOnStandardErrorOnly) {
  RunningServer first;
  ASSERT_TRUE(first.started());
  TempDir data;
  data.Write("Morvalen.ini",
             "[$SYS]\nServerPort=" + std::to_string(first.port()) + "\nListenAddress=127.0.0.1\n");
  ServerProcess second(MORVALEN_SERVER_PATH, data.path(), {});
  EXPECT_EQ(second.Wait(), 1);
  const std::string out = data.Read("stdout.txt");
  EXPECT_NE(out.find("Cannot bind to server port.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("starting on port"), std::string::npos) << out;
  EXPECT_NE(out.find("]\n"), std::string::npos) << out;  // the host line stays
  EXPECT_EQ(data.Read("stderr.txt"), "Cannot bind to server port.: Address already in use\n");
}

TEST_F(OperationsTest, CloseDownHintIsLeftOutOnlyWhenStandardOutputIsTheJournal) {
  for (const bool journal : {false, true}) {
    TempDir data;
    data.Write("Morvalen.ini",
               "[$SYS]\nServerPort=" + std::to_string(platform::testing::FreeLoopbackPort()) +
                   "\nListenAddress=127.0.0.1\nDriveC=" + data.path().string() + "\n");
    data.Write("stdout.txt", "");  // truncated, not replaced, by the child: same inode
    struct stat status;
    ASSERT_EQ(::stat((data.path() / "stdout.txt").c_str(), &status), 0);
    // Another file's identity must not count as the journal.
    const std::string stream = std::to_string(status.st_dev) + ":" +
                               std::to_string(journal ? status.st_ino : status.st_ino + 1);
    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    ::unsetenv("JOURNAL_STREAM");
    std::string out;
    for (int i = 0; i < 1500 && out.find("starting on port") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out = data.Read("stdout.txt");
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    out = data.Read("stdout.txt");
    EXPECT_NE(out.find("starting on port"), std::string::npos) << out;
    EXPECT_NE(out.find("Password is empty"), std::string::npos) << out;
    EXPECT_EQ(out.find("Ctrl/C") == std::string::npos, journal) << out;
  }
}

TEST_F(OperationsTest, BadNetworkSettingsStopTheStart) {
  const std::pair<std::string, std::string> cases[] = {
      {"ListenAddress", "localhost"}, {"ListenAddress", "127.0.0.1,"},
      {"AccessLog", "relative.log"},  {"AccessLog", "/nonexistent-dir/a.log"},
      {"TlsPort", "70000"},           {"PlainListener", "2"},
      {"PlainListener", "0"},         {"TlsCertificate", "cert.pem"},
  };
  for (const auto& [key, value] : cases) {
    TempDir data;
    const std::string ini = "[$SYS]\n" + key + "=" + value + "\n";
    data.Write("Morvalen.ini", ini);
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    EXPECT_EQ(server.Wait(), 2) << key << "=" << value;
    const std::string errors = data.Read("stderr.txt");
    EXPECT_TRUE(errors.find(key) != std::string::npos || errors.find(value) != std::string::npos)
        << key << "=" << value << ": " << errors;
    EXPECT_EQ(CountOf(errors, "\n"), 1) << errors;
  }
}

// An access log file inside a drive stops the start, however its path reaches the drive:
// rotation makes files that clients could reach. A log beside a drive is fine.
TEST_F(OperationsTest, AnAccessLogInsideADriveStopsTheStart) {
  TempDir data;
  fs::create_directories(data.path() / "files" / "sub");
  fs::create_directories(data.path() / "files-old");
  fs::create_directory_symlink(data.path() / "files", data.path() / "link");
  const std::string files = (data.path() / "files").string();
  const struct {
    std::string log;
    bool starts;
  } kCases[] = {
      {files + "/access.log", false},
      {files + "/sub/access.log", false},
      {files + "/sub/../../files/access.log", false},
      {(data.path() / "link" / "access.log").string(), false},
      {files, false},  // the drive's root itself
      {(data.path() / "files-old" / "access.log").string(), true},
      {(data.path() / "access.log").string(), true},
  };
  for (const auto& tried : kCases) {
    data.Write("Morvalen.ini",
               "[$SYS]\nDriveC=" + files + "\nAccessLog=" + tried.log +
                   "\nServerPort=u32:" + std::to_string(platform::testing::FreeLoopbackPort()) +
                   "\nListenAddress=127.0.0.1\n");
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    if (tried.starts) {
      std::string out;
      for (int i = 0; i < 1500 && out.find("starting on port") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = data.Read("stdout.txt");
      }
      server.Signal(SIGTERM);
      EXPECT_EQ(server.Wait(), 0) << tried.log;
      continue;
    }
    EXPECT_EQ(server.Wait(), 2) << tried.log;
    const std::string errors = data.Read("stderr.txt");
    EXPECT_NE(errors.find("AccessLog: the access log " + tried.log + " lies in drive C: (" + files),
              std::string::npos)
        << errors;
  }
}

// One connection cannot flood the access log: a P repeated after login gives one line and the
// count of its repeats; failed logins are all written, for fail2ban.
TEST_F(OperationsTest, OneConnectionsRepeatedLinesAreFoldedInTheAccessLog) {
  TempDir logs;
  RunningServer server(ServerSetup{.settings = {{"AccessLog", logs.path() / "access.log"}}});
  ASSERT_TRUE(server.started());
  {
    auto client = server.Login();
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(client->Ask("P"), "+") << i;
    EXPECT_EQ(client->Ask("Pwrong"), "-");
    EXPECT_EQ(client->Ask("Pwrong"), "-");
    EXPECT_EQ(client->Ask("Q"), "+");
  }
  std::string log;
  for (int i = 0; i < 500 && log.find("(repeated 3000 more times)") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = logs.Read("access.log");
  }
  EXPECT_EQ(CountOf(log, "\n"), 4) << log;
  EXPECT_EQ(CountOf(log, "login accepted from 127.0.0.1 port "), 2) << log;
  EXPECT_EQ(CountOf(log, " (repeated 3000 more times)\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "login failed from 127.0.0.1 port "), 2) << log;
}

TEST_F(OperationsTest, NewSettingsAreWrittenWithTheirDefaults) {
  RunningServer server(ServerSetup{.settings = {}, .loopback_only = false});
  ASSERT_TRUE(server.started());
  const std::string ini = server.data().Read("Morvalen.ini");
  for (const char* entry :
       {"ListenAddress=::\n", "AccessLog=\n", "TlsCertificate=\n", "TlsKey=\n", "TlsPort=u32:0\n",
        "PlainListener=u32:1\n", "MaxConnectionsPerSource=u32:32\n"}) {
    EXPECT_NE(ini.find(entry), std::string::npos) << entry << " in\n" << ini;
  }
}

// Logins, refusals, changes and their addresses in the access log; the fail2ban filter finds
// exactly the failed logins among lines this server wrote; SIGHUP moves on to a new file after a
// rotation.
TEST_F(OperationsTest, AccessLogRecordsLoginsAndChangesForFail2ban) {
  TempDir logs;
  const std::string log_path = (logs.path() / "access.log").string();
  RunningServer server(ServerSetup{.settings = {{"AccessLog", log_path}}});
  ASSERT_TRUE(server.started());
  // An event that a waiter created, for E to post.
  struct Event {
    std::string name = "morvalen-e2e-log-" + std::to_string(::getpid());
    ~Event() { ::sem_unlink(("/" + name).c_str()); }
  } const posted;
  const std::string& event = posted.name;
  sem_t* created = ::sem_open(("/" + event).c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(created, SEM_FAILED);
  ::sem_close(created);

  auto client = server.Login();
  ASSERT_EQ(client->Ask("Fsettings.ini"), "+");
  ASSERT_EQ(client->Ask("Aapp"), "+");
  ASSERT_EQ(client->Ask("Kkey"), "+");
  ASSERT_EQ(client->Ask("W" + Hex("the value")), "+");
  ASSERT_EQ(client->Ask("Kgone"), "+");
  ASSERT_EQ(client->Ask("D"), "+");
  ASSERT_EQ(client->Ask("Mnew-dir"), "+");
  EXPECT_EQ(client->Ask("Mnew-dir"), "-");  // not a change: not logged
  ASSERT_EQ(client->Ask("Anew-dir"), "+");
  ASSERT_EQ(client->Ask("Rrenamed"), "+");
  ASSERT_EQ(client->Ask("Xrenamed"), "+");
  ASSERT_EQ(client->Ask("E\\" + event), "+");
  client->Ask("Q");

  // Failed logins from another address, by another local user (the server's user and root are
  // exempt from penalties): the first three cost only their pause, the fourth puts the address
  // under a penalty of 2 s, during which its new connections are turned away.
  if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another local user";
  constexpr std::uint32_t kGuesser = 0x7F000002;  // 127.0.0.2
  const std::uint16_t port = server.port();
  NobodyChild guesser([port](const NobodyChild::Link& link) {
    for (int i = 0; i < 3; ++i) {
      LoopbackClient guess(port, kGuesser);
      if (guess.ReadLine() != "+\r\n" || guess.Ask("Psecret-guess") != "-") link.Report("odd");
    }
    LoopbackClient fourth(port, kGuesser);
    if (fourth.ReadLine() != "+\r\n" || !fourth.Send("Psecret-guess\n")) link.Report("odd");
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {  // until the fourth failure has been counted
      LoopbackClient probe(port, kGuesser);
      refused = probe.connected() && !probe.ReadLine() && probe.closed();
      if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    link.Report(refused ? "refused" : "never refused");
    link.Report(fourth.ReadLine() == "-\r\n" ? "fourth refused" : "fourth answered otherwise");
  });
  EXPECT_EQ(guesser.NextReport(), "refused");
  EXPECT_EQ(guesser.NextReport(), "fourth refused");

  const std::string log = logs.Read("access.log");
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ morvalen\[\d+\]: (login failed|login accepted|change|refused connection) from 127\.0\.0\.[12] port \d+(: .*)?)");
  std::istringstream lines(log);
  int line_count = 0;
  for (std::string text; std::getline(lines, text); ++line_count) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  EXPECT_EQ(line_count, 1 + 6 + 4 + 1) << log;
  EXPECT_EQ(CountOf(log, "]: login accepted from 127.0.0.1 port "), 1) << log;
  EXPECT_EQ(CountOf(log, "]: login failed from 127.0.0.2 port "), 4) << log;
  EXPECT_EQ(CountOf(log, "]: refused connection from 127.0.0.2 port "), 1) << log;
  EXPECT_EQ(CountOf(log, ": login penalty\n"), 1) << log;
  for (const std::string& change : std::vector<std::string>{
           ": W C:\\settings.ini\n", ": D C:\\settings.ini\n", ": M C:\\new-dir\n",
           ": R C:\\new-dir -> C:\\renamed\n", ": X C:\\renamed\n", ": E \\" + event + "\n"}) {
    EXPECT_EQ(CountOf(log, change), 1) << change << " in\n" << log;
  }
  EXPECT_EQ(log.find(Hex("the value")), std::string::npos);
  EXPECT_EQ(log.find("the value"), std::string::npos);
  EXPECT_EQ(log.find("secret-guess"), std::string::npos);

  // Exactly the failed logins, with the address they came from.
  EXPECT_EQ(Fail2banHosts(log_path), "127.0.0.2\n127.0.0.2\n127.0.0.2\n127.0.0.2\n") << log;

  ASSERT_EQ(std::rename(log_path.c_str(), (log_path + ".1").c_str()), 0);
  server.process().Signal(SIGHUP);
  // The reopened file is created under the old name.
  for (int i = 0; i < 1500 && !std::filesystem::exists(log_path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.Connect()->Ask("Pagain"), "-");
  EXPECT_EQ(CountOf(logs.Read("access.log"), "]: login failed from 127.0.0.1 port "), 1);
  EXPECT_EQ(CountOf(logs.Read("access.log.1"), "]: login failed from "), 4);
  EXPECT_TRUE(server.Connect()->Ask("P") == "+");  // still serving after the hang-up
}

// A client that resets its connection right after a change is still logged by its address: the
// server keeps it from accept. The change is queued behind a P that fails (its pause ends with the
// reset), so it runs after the reset, when the kernel no longer knows the peer.
TEST_F(OperationsTest, AChangeFollowedByAResetIsLoggedWithItsAddress) {
  TempDir logs;
  const std::string log_path = (logs.path() / "access.log").string();
  RunningServer server(ServerSetup{.settings = {{"AccessLog", log_path}}});
  ASSERT_TRUE(server.started());
  auto client = server.Login();
  ASSERT_TRUE(client->Send("Pwrong\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the P is in its pause
  ASSERT_TRUE(client->Send("MC:/reset-dir\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client->Abort();
  for (int i = 0; i < 500 && !std::filesystem::exists(server.drive() / "reset-dir"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(server.drive() / "reset-dir"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string log = logs.Read("access.log");
  EXPECT_EQ(CountOf(log, "]: change from 127.0.0.1 port "), 1) << log;
  EXPECT_EQ(CountOf(log, "unknown"), 0) << log;
}

// With AccessLog=stderr under systemd, each whole line is a journal message, which fail2ban's
// systemd backend shows after the host and the identifier. The filter finds the failed logins
// in that form too.
TEST_F(OperationsTest, Fail2banFindsFailedLoginsOfStandardErrorInTheJournal) {
  RunningServer server(ServerSetup{.settings = {{"AccessLog", "stderr"}}});
  ASSERT_TRUE(server.started());
  for (int i = 0; i < 2; ++i) {
    LoopbackClient guess(server.port(), 0x7F000002);  // 127.0.0.2
    ASSERT_EQ(guess.ReadLine(), "+\r\n");
    EXPECT_EQ(guess.Ask("Psecret-guess"), "-");
  }
  server.Login()->Ask("Q");

  std::istringstream lines(server.data().Read("stderr.txt"));
  std::string journal;
  for (std::string line; std::getline(lines, line);) {
    journal += "host morvalen[" + std::to_string(server.process().pid()) + "]: " + line + "\n";
  }
  TempDir logs;
  logs.Write("journal.txt", journal);
  EXPECT_EQ(Fail2banHosts((logs.path() / "journal.txt").string()), "127.0.0.2\n127.0.0.2\n")
      << journal;
}

TEST_F(OperationsTest, DefaultListenerSeesIPv4ClientsAsIPv4) {
  // Without "ListenAddress" the server listens on "::", one dual-stack socket where IPv6 is on:
  // an IPv4 client arrives as an IPv4-mapped address and must count as plain IPv4 (the owner
  // lookup of the empty password, the access log).
  TempDir logs;
  const std::string log_path = (logs.path() / "access.log").string();
  RunningServer server(ServerSetup{.settings = {{"AccessLog", log_path}}, .loopback_only = false});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.Connect()->Ask("P"), "+");
  EXPECT_NE(logs.Read("access.log").find("login accepted from 127.0.0.1 port "), std::string::npos)
      << logs.Read("access.log");
}

TEST_F(OperationsTest, ListenAddressesAndIPv6Clients) {
  if (!HostHasIPv6Loopback()) GTEST_SKIP() << "IPv6 is off on this host";
  TempDir logs;
  const std::string log_path = (logs.path() / "access.log").string();
  RunningServer server(
      ServerSetup{.settings = {{"ListenAddress", "127.0.0.1, ::1"}, {"AccessLog", log_path}}});
  ASSERT_TRUE(server.started());
  auto v6 = ConnectTcp("::1", server.port());
  ASSERT_TRUE(v6);
  ChannelClient client(std::make_unique<platform::SocketChannel>(std::move(v6)));
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_EQ(client.Ask("P"), "+");  // ::1 is this machine: the empty password holds
  EXPECT_NE(logs.Read("access.log").find("login accepted from ::1 port "), std::string::npos);
}

TEST_F(OperationsTest, InetdModeServesAnIPv6Socket) {
  if (!HostHasIPv6Loopback()) GTEST_SKIP() << "IPv6 is off on this host";
  platform::TcpListener listener;
  ASSERT_EQ(listener.Add(*platform::ParseListenAddresses("::1")->data(), 0, 1, 0),
            platform::TcpListener::Failure::kNone);
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(listener.FirstDescriptor(), reinterpret_cast<sockaddr*>(&bound), &length),
            0);
  auto client_socket = ConnectTcp("::1", ntohs(bound.sin6_port));
  ASSERT_TRUE(client_socket);
  platform::StopEvent stop;
  platform::TcpListener::Accepted accepted = listener.AcceptNext(stop);
  ASSERT_TRUE(accepted.socket);
  TempDir data;
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(),
                       {.arguments = {"0"}, .stdin_fd = accepted.socket.get()});
  accepted.socket.Reset();
  ChannelClient client(std::make_unique<platform::SocketChannel>(std::move(client_socket)));
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_EQ(client.Ask("P"), "+");  // ::1 is this machine
  EXPECT_EQ(client.Ask("Q"), "+");
  EXPECT_EQ(server.Wait(), 0);
}

// A certificate for 127.0.0.1 and a key, made by the openssl program; each self-signed
// certificate is its own CA.
// `key_type` as openssl req -newkey takes it ("rsa:2048" for a key that static-RSA suites
// could use).
bool MakeCertificate(const TempDir& dir, const std::string& name,
                     const std::string& key_type = "ec -pkeyopt ec_paramgen_curve:prime256v1") {
  const std::string base = (dir.path() / name).string();
  return RunShell("openssl req -x509 -newkey " + key_type +
                  " -nodes -days 2"
                  " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                  base + ".key -out " + base + ".pem 2>&1")
      .has_value();
}

class TlsTest : public OperationsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeCertificate(certs_, "server")) << "the openssl program is needed";
    ASSERT_TRUE(MakeCertificate(certs_, "other"));
  }
  std::string Cert(const std::string& name) const {
    return (certs_.path() / (name + ".pem")).string();
  }
  std::string Key(const std::string& name) const {
    return (certs_.path() / (name + ".key")).string();
  }
  std::unique_ptr<platform::TlsChannel> ConnectTls(std::uint16_t port, const std::string& ca,
                                                   std::string& error) {
    return platform::TlsChannel::Connect(ConnectTcp("127.0.0.1", port), ca, "127.0.0.1", error);
  }
  TempDir certs_;
};

TEST_F(TlsTest, LoginAndRoundTripOverTls) {
  const std::uint16_t tls_port = platform::testing::FreeLoopbackPort();
  TempDir logs;
  RunningServer server(ServerSetup{.settings = {{"TlsPort", std::to_string(tls_port)},
                                                {"TlsCertificate", Cert("server")},
                                                {"TlsKey", Key("server")},
                                                {"AccessLog", logs.path() / "access.log"}}});
  ASSERT_TRUE(server.started());
  // A client that never starts its handshake holds its own connection only: the handshake
  // runs in the connection's task, and the listener goes on accepting.
  LoopbackClient silent(tls_port);
  ASSERT_TRUE(silent.connected());
  std::string error;
  auto channel = ConnectTls(tls_port, Cert("server"), error);
  ASSERT_TRUE(channel) << error;
  ChannelClient client(std::move(channel));
  EXPECT_EQ(client.ReadLine(), "+");
  EXPECT_EQ(client.Ask("Pwrong"), "-");
  EXPECT_EQ(client.Ask("P"), "+");  // the empty password from this machine, as over TCP
  EXPECT_EQ(client.Ask("Ftls.ini"), "+");
  EXPECT_EQ(client.Ask("Aa"), "+");
  EXPECT_EQ(client.Ask("Kk"), "+");
  const std::string value(70000, 'v');  // more than one TLS record each way
  EXPECT_EQ(client.Ask("W" + Hex(value)), "+");
  EXPECT_EQ(client.Ask("V"), "+" + Hex(value));

  // A client that trusts another CA refuses the server.
  EXPECT_FALSE(ConnectTls(tls_port, Cert("other"), error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;

  // A plain client on the TLS port gets no greeting and is closed; the server goes on.
  LoopbackClient plain(tls_port);
  ASSERT_TRUE(plain.connected());
  plain.Send("Pguess-password\n");  // longer than a TLS record header
  EXPECT_TRUE(plain.WaitClosed());
  EXPECT_EQ(plain.pending().find('+'), std::string::npos);
  auto again = ConnectTls(tls_port, Cert("server"), error);
  ASSERT_TRUE(again) << error;
  ChannelClient second(std::move(again));
  EXPECT_EQ(second.ReadLine(), "+");
  EXPECT_EQ(second.Ask("P"), "+");
  EXPECT_EQ(server.Login()->Ask("Ax"), "+");  // the plain listener too

  // The plain client and the one that refused the certificate; the server notices the second
  // only when its handshake fails, which may come after the client has given up.
  std::string log;
  for (int i = 0; i < 1500 && CountOf(log, ": TLS handshake failed: ") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = logs.Read("access.log");
  }
  EXPECT_EQ(CountOf(log, "login failed from 127.0.0.1"), 1) << log;
  EXPECT_EQ(CountOf(log, "]: refused connection from 127.0.0.1 port "), 2) << log;
  EXPECT_EQ(CountOf(log, ": TLS handshake failed: "), 2) << log;
}

// With TLS 1.2 the server takes only forward-secret key exchange with an AEAD cipher: a
// scanner's CBC suite and a static-RSA suite are refused, even with an RSA certificate.
TEST_F(TlsTest, Tls12OffersOnlyForwardSecretAeadSuites) {
  ASSERT_TRUE(MakeCertificate(certs_, "rsa", "rsa:2048"));
  const std::uint16_t tls_port = platform::testing::FreeLoopbackPort();
  RunningServer server(ServerSetup{.settings = {{"TlsPort", std::to_string(tls_port)},
                                                {"TlsCertificate", Cert("rsa")},
                                                {"TlsKey", Key("rsa")}}});
  ASSERT_TRUE(server.started());
  const struct {
    const char* cipher;
    bool accepted;
  } kCases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", true}, {"ECDHE-RSA-CHACHA20-POLY1305", true},
      {"ECDHE-RSA-AES128-SHA", false},       {"ECDHE-RSA-AES256-SHA384", false},
      {"AES128-GCM-SHA256", false},          {"AES256-SHA256", false},
  };
  for (const auto& tried : kCases) {
    const auto out = RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(tls_port) +
                              " -tls1_2 -cipher " + tried.cipher + " </dev/null 2>&1");
    EXPECT_EQ(out.has_value(), tried.accepted) << tried.cipher << ": " << out.value_or("");
  }
}

// A TLS handshake, the wait for its first byte included, ends with the time-out: a client that
// sends nothing or half a ClientHello holds its slot no longer than "TimeOut".
TEST_F(TlsTest, AHandshakeThatDoesNotCompleteEndsWithTheTimeOut) {
  const std::uint16_t tls_port = platform::testing::FreeLoopbackPort();
  RunningServer server(ServerSetup{.settings = {{"TlsPort", std::to_string(tls_port)},
                                                {"TlsCertificate", Cert("server")},
                                                {"TlsKey", Key("server")},
                                                {"TimeOut", "2"}}});
  ASSERT_TRUE(server.started());
  LoopbackClient silent(tls_port);
  LoopbackClient half(tls_port);
  ASSERT_TRUE(silent.connected() && half.connected());
  half.Send(std::string("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11));
  EXPECT_TRUE(silent.WaitClosed(std::chrono::seconds(20)));
  EXPECT_TRUE(half.WaitClosed(std::chrono::seconds(20)));
  std::string error;
  auto channel = ConnectTls(tls_port, Cert("server"), error);  // the server goes on
  ASSERT_TRUE(channel) << error;
  EXPECT_EQ(ChannelClient(std::move(channel)).ReadLine(), "+");
}

// A TLS client on the plain port is closed at its first byte, not after the idle time-out.
TEST_F(TlsTest, ATlsClientOnThePlainPortIsClosedAtOnce) {
  TempDir logs;
  RunningServer server(ServerSetup{.settings = {{"AccessLog", logs.path() / "access.log"}}});
  ASSERT_TRUE(server.started());
  LoopbackClient client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadLine(), "+\r\n");
  client.Send(std::string("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11));
  EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(10)));
  EXPECT_EQ(server.Login()->Ask("Ax"), "+");
  std::string log;
  for (int i = 0; i < 500 && log.find("TLS client") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = logs.Read("access.log");
  }
  EXPECT_NE(log.find(": TLS client on the plain port"), std::string::npos) << log;
}

TEST_F(TlsTest, TlsOnlyServerAndUnreadableKey) {
  const std::uint16_t tls_port = platform::testing::FreeLoopbackPort();
  const std::uint16_t plain_port = platform::testing::FreeLoopbackPort();
  for (const bool readable : {true, false}) {
    TempDir data;
    data.Write("Morvalen.ini",
               "[$SYS]\nServerPort=" + std::to_string(plain_port) +
                   "\nTlsPort=" + std::to_string(tls_port) +
                   "\nPlainListener=0\nListenAddress=127.0.0.1\nDriveC=" + data.path().string() +
                   "\nTlsCertificate=" + Cert("server") +
                   "\nTlsKey=" + (readable ? Key("server") : Key("missing")) + "\n");
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    if (!readable) {
      EXPECT_EQ(server.Wait(), 2);
      EXPECT_NE(data.Read("stderr.txt").find("missing.key: No such file or directory"),
                std::string::npos)
          << data.Read("stderr.txt");
      continue;
    }
    std::unique_ptr<platform::TlsChannel> channel;
    std::string error;
    for (int i = 0; i < 1500 && !channel; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      channel = ConnectTls(tls_port, Cert("server"), error);
    }
    ASSERT_TRUE(channel) << error;
    ChannelClient client(std::move(channel));
    EXPECT_EQ(client.ReadLine(), "+");
    EXPECT_FALSE(LoopbackClient(plain_port).connected());
    EXPECT_NE(data.Read("stdout.txt").find("starting on port " + std::to_string(tls_port)),
              std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
  }
}

TEST_F(TlsTest, HangupReloadsTheCertificateOrKeepsTheOldOne) {
  const std::uint16_t tls_port = platform::testing::FreeLoopbackPort();
  const auto live = certs_.path() / "live";
  std::filesystem::create_directory(live);
  const auto install = [&](const std::string& name) {
    for (const char* extension : {".pem", ".key"}) {
      std::filesystem::copy_file(certs_.path() / (name + extension),
                                 live / (std::string("server") + extension),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  };
  install("server");
  RunningServer server(ServerSetup{.settings = {{"TlsPort", std::to_string(tls_port)},
                                                {"TlsCertificate", live / "server.pem"},
                                                {"TlsKey", live / "server.key"}}});
  ASSERT_TRUE(server.started());
  std::string error;
  auto open_before = ConnectTls(tls_port, Cert("server"), error);
  ASSERT_TRUE(open_before) << error;
  ChannelClient before(std::move(open_before));
  EXPECT_EQ(before.ReadLine(), "+");

  // A broken key: the reload fails, says why, and the old certificate stays in use.
  certs_.Write(live / "server.key", "not a key\n");
  server.process().Signal(SIGHUP);
  std::string errors;
  for (int i = 0; i < 1500 && errors.find("keeping the old ones") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    errors = server.data().Read("stderr.txt");
  }
  EXPECT_NE(errors.find("Cannot reload the TLS certificate and key: "), std::string::npos)
      << errors;
  EXPECT_TRUE(ConnectTls(tls_port, Cert("server"), error)) << error;

  // A renewed pair: new connections get it; an open one goes on with its session.
  install("other");
  server.process().Signal(SIGHUP);
  bool renewed = false;
  for (int i = 0; i < 1500 && !renewed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    renewed = ConnectTls(tls_port, Cert("other"), error) != nullptr;
  }
  EXPECT_TRUE(renewed) << error;
  EXPECT_FALSE(ConnectTls(tls_port, Cert("server"), error));
  EXPECT_EQ(before.Ask("P"), "+");
}

}  // namespace
}  // namespace morvalen::testing
