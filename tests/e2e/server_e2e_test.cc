// The running server over loopback: greeting, login, line framing, idle cut-off, load, stop,
// start-up failures and inetd mode.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "e2e/running_server.h"
#include "inistore/binary_profile.h"

namespace morvalen::testing {
namespace {

using namespace std::chrono_literals;

// Runs `morvalen --set-password` in `data` with `password` and a line end on standard input: its
// exit status.
int SetPassword(const TempDir& data, const std::string& password) {
  // The password travels through a pipe that stands in for standard input, so a test can supply it
  // without a terminal.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const std::string line = password + "\n";
  // The line goes into the pipe's buffer before any reader exists, so it must stay short enough to
  // fit. A partial write counts as a failure and turns the result into -1.
  const bool written =
      ::write(pipe_fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(pipe_fds[1]);
  // The write end is closed before the process starts. Otherwise the child could inherit it, and
  // its standard input would not reach end of file after the line.
  ServerProcess set(MORVALEN_SERVER_PATH, data.path(),
                    {.arguments = {"--set-password"}, .stdin_fd = pipe_fds[0]});
  const std::optional<int> status = set.Wait();
  ::close(pipe_fds[0]);
  // -1 lies outside the range of exit statuses (0 to 255), so a failed write or a missing status
  // cannot be taken for an answer of the command.
  return written && status ? *status : -1;
}

TEST(ServerTest, GreetingAndFraming) {
  RunningServer server;
  ASSERT_TRUE(server.started());

  // A bare client, not Connect(), because the check of what follows the greeting needs the
  // untouched input.
  LoopbackClient raw(server.port());
  EXPECT_EQ(raw.ReadLine(), "+\r\n");
  EXPECT_EQ(raw.pending(), "");  // exactly three bytes

  auto client = server.Login();
  // Two commands in one segment are one line: the second is part of A's argument.
  ASSERT_TRUE(client->Send("Ax\r\nKy\r\n"));
  EXPECT_EQ(client->ReadLine(), "+\r\n");
  // Silence is the proof here: had the K been run as a command of its own, a second reply would
  // have come.
  EXPECT_EQ(client->ReadLine(300ms), std::nullopt);
  // A 300-byte line in pieces is one command.
  const std::string line = "B" + std::string(299, 'z');
  // 300 bytes in steps of 70 make five sends, the last of 20 bytes. The pauses make it likely that
  // the server reads them separately, so it has to join them itself.
  for (std::size_t i = 0; i < line.size(); i += 70) {
    ASSERT_TRUE(client->Send(line.substr(i, 70)));
    std::this_thread::sleep_for(5ms);
  }
  // The pieces carried no line end, so this empty Ask completes the line. The prefix is 17
  // characters long, which leaves 493 of 510 for the echo. The 300-byte line is therefore echoed
  // whole, and substr cuts nothing.
  EXPECT_EQ(client->Ask(""), "-Unknown command " + line.substr(0, 510 - 17));
  // An empty line ends the connection without a reply.
  ASSERT_TRUE(client->Send("\r\n"));
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_EQ(client->pending(), "");
}

TEST(ServerTest, QuitAndGateBeforeLogin) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  auto client = server.Connect();
  // The refusal echoes the argument without its command letter, and a lower-case letter is treated
  // like a command too.
  EXPECT_EQ(client->Ask("fC:\\x.ini"), "-Not logged in C:\\x.ini");
  EXPECT_EQ(client->Ask("b12"), "-Not logged in 12");
  // Quit is the exception to the gate: it is answered with success before any login.
  EXPECT_EQ(client->Ask("q"), "+");
  EXPECT_TRUE(client->WaitClosed());
}

struct LoginCase {
  std::string argument;
  bool accepted;
};

TEST(ServerTest, PlainPassword) {
  RunningServer server(ServerSetup{.settings = {{"Password", "abc"}}});
  ASSERT_TRUE(server.started());
  // The match is exact: a leading space or another case fails, and once a password is set the
  // empty one no longer works from loopback.
  const LoginCase cases[] = {{"abc", true}, {" abc", false}, {"ABC", false}, {"", false}};
  for (const LoginCase& c : cases) {
    // Each case gets a new connection, because a login that succeeded would outlast a later wrong
    // password and blur the result.
    auto client = server.Connect();
    // The clock starts before the command is sent, so the measured time covers the whole delay of
    // a refusal. Only a lower bound is checked, which a slow machine cannot break.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Ask("P" + c.argument), c.accepted ? "+" : "-") << c.argument;
    if (!c.accepted) {
      EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
    }
  }
  auto client = server.Connect();
  EXPECT_EQ(client->Ask("pabc"), "+");
  EXPECT_EQ(client->Ask("Pwrong"), "-");  // stays logged in
  EXPECT_EQ(client->Ask("Ax"), "+");
}

TEST(ServerTest, HashedPasswordSetFromStandardInput) {
  TempDir data;
  // The directory is empty at this point, so the command also has to create the settings file.
  EXPECT_EQ(SetPassword(data, "s3cret"), 0);
  const std::string ini = data.Read("Morvalen.ini");
  // "$y$" is the crypt prefix of a yescrypt hash. The next checks make sure that the clear text
  // reached neither the file nor the error output.
  EXPECT_NE(ini.find("Password=$y$"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("s3cret"), std::string::npos);
  EXPECT_EQ(data.Read("stderr.txt").find("s3cret"), std::string::npos);

  // Serve that file on a free port.
  const std::uint16_t port = platform::testing::FreeLoopbackPort();
  std::string edited = ini;
  // "u32:3560" is the default port entry and 8 characters long; the plain decimal number that
  // replaces it is a valid form as well. If the default changed, find would return npos and
  // replace would throw.
  edited.replace(edited.find("u32:3560"), 8, std::to_string(port));
  data.Write("Morvalen.ini", edited);
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
  ASSERT_TRUE(server.WaitUntilServing(port));
  LoopbackClient wrong(port);
  // The greeting has to be read first, or Ask would take it for the reply to the password.
  wrong.ReadLine();
  EXPECT_EQ(wrong.Ask("Ps3cre"), "-");
  LoopbackClient right(port);
  right.ReadLine();
  EXPECT_EQ(right.Ask("Ps3cret"), "+");
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

TEST(ServerTest, SetPasswordIsNotStoppedByNamesPlantedBesideTheSettings) {
  // A client with the data directory as drive C can make directories of any name there.
  TempDir data;
  ASSERT_EQ(SetPassword(data, "first"), 0);
  // This directory has a child, so neither unlink nor rmdir can clear it out of the way; the one
  // below is empty. Both names must leave the second run unharmed.
  std::filesystem::create_directories(data.path() / ".Morvalen.ini.store-tmp" / "inner");
  std::filesystem::create_directory(data.path() / ".Morvalen.ini.0000000000000000.store-tmp");
  EXPECT_EQ(SetPassword(data, "second"), 0);
  const std::string ini = data.Read("Morvalen.ini");
  EXPECT_NE(ini.find("Password=$y$"), std::string::npos) << ini;
}

// The mode and owner of Morvalen.ini in `data`.
struct stat SettingsStatus(const TempDir& data) {
  // Zeroed first, so after a failed stat the mode is 0 and the callers' comparison with 0600 fails
  // too.
  struct stat status {};
  EXPECT_EQ(::stat((data.path() / "Morvalen.ini").c_str(), &status), 0);
  return status;
}

TEST(ServerTest, SetPasswordLeavesTheSettingsToTheirOwnerAlone) {
  // Whatever the umask and the old mode: 0600. An existing file keeps its owner; a new one gets
  // the data directory's (the service's user, when root runs the command for it).
  const bool root = ::geteuid() == 0;
  // The child inherits the umask. With 0 nothing is masked, so a mode of 0600 can only come from
  // the command itself. The umask belongs to the whole process, hence the reset at the end.
  const mode_t umask_before = ::umask(0);
  {
    TempDir data;
    if (root) {
      // Giving files away needs root, so the ownership checks run only then.
      ASSERT_EQ(::chown(data.path().c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(SetPassword(data, "first"), 0);
    const struct stat created = SettingsStatus(data);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(created.st_mode & 07777, 0600u);
    if (root) {
      EXPECT_EQ(created.st_uid, 65534u);
      EXPECT_EQ(created.st_gid, 65534u);
    }
  }
  // The first three modes have to lose bits; 0400 has to gain one, and does not even let its owner
  // write to the file.
  for (const mode_t old_mode : {0666, 0644, 0640, 0400}) {
    SCOPED_TRACE(old_mode);
    TempDir data;
    data.Write("Morvalen.ini", "[$SYS]\nPassword=plain\n");
    ASSERT_EQ(::chmod((data.path() / "Morvalen.ini").c_str(), old_mode), 0);
    if (root) {
      // Only the file changes hands, while its directory stays with root. This tells keeping the
      // file's owner apart from taking over the directory's.
      ASSERT_EQ(::chown((data.path() / "Morvalen.ini").c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(SetPassword(data, "second"), 0);
    const struct stat kept = SettingsStatus(data);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    if (root) {
      EXPECT_EQ(kept.st_uid, 65534u);
    }
    EXPECT_NE(data.Read("Morvalen.ini").find("Password=$y$"), std::string::npos);
  }
  ::umask(umask_before);
}

TEST(ServerTest, SettingsWithAPasswordThatOthersMayReadAreWarnedOfAtStart) {
  // Group access alone (0640) is enough for the warning, and a hash counts like a plain password.
  // Mode 0600 or an empty password means no warning.
  const struct {
    mode_t mode;
    const char* password;
    bool warned;
  } cases[] = {{0644, "hunter2", true},
               {0640, "$y$j9T$abc$def", true},
               {0600, "hunter2", false},
               {0644, "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir data;
    const std::uint16_t port = platform::testing::FreeLoopbackPort();
    data.Write("Morvalen.ini", "[$SYS]\nServerPort=" + std::to_string(port) +
                                   "\nListenAddress=127.0.0.1\nPassword=" + c.password + "\n");
    const std::string path = (data.path() / "Morvalen.ini").string();
    // An explicit chmod, since the mode that Write leaves depends on the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    ASSERT_TRUE(server.WaitUntilServing(port));
    server.Signal(SIGTERM);
    // The output is read after the process has ended, so the search for a missing warning sees all
    // of it.
    EXPECT_EQ(server.Wait(), 0);
    const std::string out = data.Read("stdout.txt");
    const std::string line = "Warning: " + path +
                             " holds the password and other users may read it; fix with: "
                             "chmod 600 " +
                             path + "\n";
    EXPECT_EQ(out.find(line) != std::string::npos, c.warned) << out;
    // First and last position agree both when there is one warning and when there is none (npos
    // twice).
    EXPECT_EQ(out.find("Warning"), out.rfind("Warning")) << "one line at most";
  }
}

TEST(ServerTest, SetPasswordRefusesAnEmptyPassword) {
  TempDir data;
  ServerProcess set(MORVALEN_SERVER_PATH, data.path(), {.arguments = {"--set-password"}});
  // Status 2 is also what bad settings and an unusable socket argument give; a port that cannot be
  // bound gives 1.
  EXPECT_EQ(set.Wait(), 2);
}

TEST(ServerTest, IdleConnectionsAreCutOffTalkingOnesAreNot) {
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "1"}}});
  ASSERT_TRUE(server.started());
  auto silent = server.Connect();
  auto talking = server.Login();
  const auto start = std::chrono::steady_clock::now();
  // The loop lasts two and a half time-outs, and its 300 ms pauses stay well below the limit of
  // one second. The talking client survives only if each command restarts its idle time.
  while (std::chrono::steady_clock::now() - start < 2500ms) {
    EXPECT_EQ(talking->Ask("Ax"), "+");
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(silent->WaitClosed(5s));
  EXPECT_EQ(silent->pending(), "");  // cut off without a reply
  EXPECT_EQ(talking->Ask("Ax"), "+");
}

TEST(ServerTest, ManyShortConnectionsInARow) {
  // Each connection takes two task slots (its task and its idle watchdog) of 256: far more short
  // connections than that must all be served, so closed connections must free their slots at
  // once. Sanitizer builds run fewer (they are many times slower).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kConnections = 300;
#else
  // At two slots each, slots that were never freed would run out after 128 connections, so both
  // counts are well past that point.
  constexpr int kConnections = 1000;
#endif
  // With 900 seconds no watchdog can expire during the test, so its slot is freed only if the
  // closing connection ends it.
  RunningServer server(ServerSetup{.settings = {{"TimeOut", "900"}}});
  ASSERT_TRUE(server.started());
  for (int i = 0; i < kConnections; ++i) {
    LoopbackClient client(server.port());
    ASSERT_EQ(client.ReadLine(), "+\r\n") << i;
    ASSERT_EQ(client.Ask("Q"), "+") << i;
  }
}

TEST(ServerTest, HundredTwentySevenConnectionsAtOnce) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  // All connections are opened before the first greeting is read, so they are open together. At
  // two slots each, 127 of them take 254 of the 256.
  for (int i = 0; i < 127; ++i) clients.push_back(std::make_unique<LoopbackClient>(server.port()));
  for (auto& client : clients) {
    ASSERT_EQ(client->ReadLine(), "+\r\n");
    ASSERT_EQ(client->Ask("P"), "+");
  }
  // A second pass, after the last login, shows that the early connections still work under the
  // full load.
  for (auto& client : clients) EXPECT_EQ(client->Ask("Ax"), "+");
}

TEST(ServerTest, OverLongLinesCutOffOnlyTheirConnection) {
  RunningServer server(ServerSetup{.settings = {{"MaxLineLength", "10000"}}});
  ASSERT_TRUE(server.started());
  auto bystander = server.Login();
  auto before_login = server.Connect();
  // 5000 bytes are below the configured 10000 and still end the connection: before login a smaller
  // limit applies. No line end is sent, so the server must act on an unfinished line.
  before_login->Send(std::string(5000, 'P'));
  EXPECT_TRUE(before_login->WaitClosed());
  EXPECT_EQ(before_login->pending(), "");
  auto after_login = server.Login();
  after_login->Send("A" + std::string(20000, 'x') + "\n");
  EXPECT_TRUE(after_login->WaitClosed());
  auto fits = server.Login();
  // 9001 bytes with the command letter: within the limit after login, though more than the 5000
  // that were refused before it.
  EXPECT_EQ(fits->Ask("A" + std::string(9000, 'x')), "+");
  EXPECT_EQ(bystander->Ask("Ax"), "+");
}

TEST(ServerTest, StopsWithStatusZero) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    RunningServer server;
    ASSERT_TRUE(server.started());
    auto idle = server.Login();
    server.process().Signal(signal_number);
    EXPECT_EQ(server.process().Wait(), 0) << signal_number;
    EXPECT_TRUE(idle->WaitClosed());
  }
}

TEST(ServerTest, BusyPortCannotBeBound) {
  RunningServer first;
  ASSERT_TRUE(first.started());
  TempDir data;
  // A directory of its own leaves the port as the only thing the two servers share.
  data.Write("Morvalen.ini",
             "[$SYS]\nServerPort=" + std::to_string(first.port()) + "\nListenAddress=127.0.0.1\n");
  ServerProcess second(MORVALEN_SERVER_PATH, data.path(), {});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(data.Read("stdout.txt").find("Cannot bind to server port.\n"), std::string::npos);
}

TEST(ServerTest, BadSettingsStopTheStartAndAreKept) {
  // The values fail for different reasons: 70000 is above 65535, 12345678901 does not fit in 32
  // bits, a drive needs an absolute path, "u32:1x" has a trailing letter, and escaped bytes are no
  // number in a text file.
  const std::pair<std::string, std::string> cases[] = {{"ServerPort", "70000"},
                                                       {"ServerPort", "port"},
                                                       {"TimeOut", "12345678901"},
                                                       {"DriveD", "relative/path"},
                                                       {"TimeOut", "0x05"},
                                                       {"MaxLineLength", "u32:1x"},
                                                       {"ListenBacklog", "$'\\x05\\x00\\x00\\x00'"},
                                                       {"MaxConnectionsPerSource", "many"}};
  for (const auto& [key, value] : cases) {
    TempDir data;
    const std::string ini = "[$SYS]\n" + key + "=" + value + "\n";
    data.Write("Morvalen.ini", ini);
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    EXPECT_EQ(server.Wait(), 2) << key << "=" << value;
    // A refused start must not rewrite the file with defaults, or the user's entry would be lost.
    EXPECT_EQ(data.Read("Morvalen.ini"), ini);
    EXPECT_NE(data.Read("stdout.txt").find(key), std::string::npos);
  }
  // A number written in a text file as four characters names the forms that count.
  TempDir data;
  data.Write("Morvalen.ini", "[$SYS]\nTimeOut=0x05\n");
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
  EXPECT_EQ(server.Wait(), 2);
  EXPECT_NE(data.Read("stdout.txt").find("u32:N"), std::string::npos) << data.Read("stdout.txt");
}

TEST(ServerTest, BinarySettingsFileKeepsFourByteNumbers) {
  const std::uint16_t port = platform::testing::FreeLoopbackPort();
  // Four bytes, lowest first: port 40000 (0x9C40) becomes 40 9C 00 00. The upper two are always
  // zero because a port has 16 bits.
  const std::string port_bytes{static_cast<char>(port & 0xFF), static_cast<char>(port >> 8), 0, 0};
  std::string profile;
  // "0x05" is four characters long, so in a binary profile it counts as a four-byte number and the
  // server starts. The same characters in a text file stop it, as the test above shows.
  ASSERT_TRUE(BinaryProfile::Serialize(
      {{"$SYS", {{"ServerPort", port_bytes}, {"TimeOut", "0x05"}}}}, profile));
  TempDir data;
  data.Write("Morvalen.ini", profile);
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
  EXPECT_TRUE(server.WaitUntilServing(port)) << data.Read("stdout.txt");
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

TEST(ServerTest, UnusableSettingsFileStopsTheStart) {
  // `make` puts the unusable file at the given path; `reason` is text that the server's message
  // must contain beside that path.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); },
       "it is a directory"},
      {"garbage",
       [](const auto& p) { std::ofstream(p, std::ios::binary) << std::string("\x01\0\xFF[x]", 6); },
       "neither a text nor a binary INI file"},
      {"broken binary",
       [](const auto& p) { std::ofstream(p, std::ios::binary) << std::string(24, '\xFF'); },
       "neither a text nor a binary INI file"},
      {"too large",
       [](const auto& p) {
         // The content is valid, so the size is the only thing to refuse: 300 << 20 is 314572800
         // bytes.
         std::ofstream(p) << "[$SYS]\n";
         std::filesystem::resize_file(p, std::uint64_t{300} << 20);  // sparse
       },
       "larger than"},
      {"unreadable",
       [](const auto& p) {
         // Valid settings again, which leaves the missing permission as the only cause.
         std::ofstream(p) << "[$SYS]\nTimeOut=5\n";
         std::filesystem::permissions(p, std::filesystem::perms::none);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.what) == "unreadable" && ::geteuid() == 0) {
      std::cout << "unreadable settings file not tried: root reads a file of mode 000\n";
      continue;
    }
    TempDir data;
    const std::filesystem::path file = data.path() / "Morvalen.ini";
    c.make(file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0) << c.what;
    ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {});
    EXPECT_EQ(server.Wait(), 2) << c.what;
    const std::string said = data.Read("stdout.txt");
    EXPECT_NE(said.find(file.string()), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0) << c.what;
    // A file replaced by renaming a new one over it would have another inode number, even with
    // equal content.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;  // never replaced
    EXPECT_EQ(after.st_size, before.st_size) << c.what;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
}

// A socketpair: [0] goes to the server, [1] stays with the test.
struct SocketPair {
  SocketPair() {
    // SOCK_CLOEXEC keeps the test's own end out of the server process, which should hold only the
    // end passed to it as a standard stream.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const timeval limit{10, 0};  // no test waits for ever
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // -1 marks an end that is not open, either because socketpair failed or because the test has
  // already closed it; the destructor skips it.
  int fds[2] = {-1, -1};
};

TEST(ServerTest, InetdModeOnStandardInputWritesDefaults) {
  TempDir data;
  SocketPair pair;
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(),
                       {.arguments = {"0"}, .stdin_fd = pair.fds[0]});
  ::close(pair.fds[0]);
  // The number may be reused once closed, so it is cleared to keep the destructor from closing
  // someone else's descriptor.
  pair.fds[0] = -1;
  char greeting[3];
  // MSG_WAITALL keeps a reply that arrives in parts from ending the read early.
  ASSERT_EQ(::recv(pair.fds[1], greeting, 3, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(greeting, 3), "+\r\n");
  char reply[3];
  ASSERT_EQ(::send(pair.fds[1], "P\n", 2, 0), 2);  // a Unix-domain peer is local
  ASSERT_EQ(::recv(pair.fds[1], reply, 3, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(reply, 3), "+\r\n");
  ASSERT_EQ(::send(pair.fds[1], "Q\n", 2, 0), 2);
  ASSERT_EQ(::recv(pair.fds[1], reply, 3, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(reply, 3), "+\r\n");
  // No signal is sent: in this mode the process ends by itself once its one connection has quit.
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_NE(data.Read("stdout.txt").find("Morvalen started from inetd, socket 0\n"),
            std::string::npos);

  const std::string ini = data.Read("Morvalen.ini");
  for (const char* entry :
       {"ServerPort=u32:3560\n", "TimeOut=u32:900\n", "MaxLineLength=u32:16777216\n",
        "ListenBacklog=u32:128\n", "MemoryBudget=u32:268435456\n",
        "MaxConnectionsPerSource=u32:32\n", "DriveC=", "Password=$'\\x00"}) {
    // Numbers are matched with their line end, so "u32:32" cannot pass for a longer number. DriveC
    // and Password are matched only by how they begin.
    EXPECT_NE(ini.find(entry), std::string::npos) << entry << " in\n" << ini;
  }
}

TEST(ServerTest, InetdModeWritesNothingButRepliesToASocketStandardOutput) {
  TempDir data;
  // 99999 is above the highest port, 65535.
  data.Write("Morvalen.ini", "[$SYS]\nServerPort=99999\n");  // a bad setting: exit 2, silently
  SocketPair pair;
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(),
                       {.arguments = {"0"},
                        .stdin_fd = pair.fds[0],
                        .stdout_fd = pair.fds[0],
                        .stderr_fd = pair.fds[0]});
  ::close(pair.fds[0]);
  pair.fds[0] = -1;
  EXPECT_EQ(server.Wait(), 2);
  char byte;
  // 0 means end of stream. A stray message would give 1 instead, and an end still held open would
  // give -1 after the ten-second limit.
  EXPECT_EQ(::recv(pair.fds[1], &byte, 1, 0), 0);  // closed, and nothing was written
}

TEST(ServerTest, InetdArgumentThatIsNoSocketIsRefused) {
  TempDir data;
  // The number is too large for a 32-bit int, so it cannot name a descriptor and must not be cut
  // down to one that exists.
  ServerProcess server(MORVALEN_SERVER_PATH, data.path(), {.arguments = {"99999999999"}});
  EXPECT_EQ(server.Wait(), 2);
  ServerProcess version(MORVALEN_SERVER_PATH, data.path(), {.arguments = {"--version"}});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(data.Read("stdout.txt"), "Morvalen v2.9\n");
}

}  // namespace
}  // namespace morvalen::testing
