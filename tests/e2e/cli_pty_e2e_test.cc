// morvalen-cli on a pseudo-terminal: the interactive shell's Tab completion, Ctrl-C dropping
// the line, history kept in the state directory; the password prompt.
#include <pty.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "e2e/cli_runner.h"
#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

#ifdef MORVALEN_CLI_PATH

// morvalen-cli (its shell unless told otherwise) on the other side of a pseudo-terminal.
class TerminalShell {
 public:
  TerminalShell(const RunningServer& server, const std::string& state_home)
      : TerminalShell(server, {"shell"},
                      {"TERM=vt100", "MORVALEN_PASSWORD=", "HOME=" + state_home,
                       "XDG_STATE_HOME=" + state_home + "/state"}) {}

  // Runs `command` (the arguments after the host options) with the environment `env`.
  TerminalShell(const RunningServer& server, const std::vector<std::string>& command,
                std::vector<std::string> env) {
    std::vector<std::string> args{MORVALEN_CLI_PATH, "-H", "127.0.0.1", "-p",
                                  std::to_string(server.port())};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    master_.Reset(master);
  }
  ~TerminalShell() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads until the screen output since the last call contains `text`, at most 20 s.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{master_.get(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n <= 0) {
        seen_ += "[read: " + std::string(n == 0 ? "end" : std::strerror(errno)) + "]";
        return false;
      }
      seen_.append(buffer, static_cast<std::size_t>(n));
      shown_.append(buffer, static_cast<std::size_t>(n));
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }

  // Reads what the program wrote within `wait_ms` into seen() and shown(); false for nothing.
  bool Drain(int wait_ms) {
    char buffer[4096];
    pollfd entry{master_.get(), POLLIN, 0};
    if (::poll(&entry, 1, wait_ms) <= 0) return false;
    const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(n));
    shown_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // What came since the last text waited for.
  const std::string& seen() const { return seen_; }
  // All that the texts waited for came with.
  const std::string& shown() const { return shown_; }

  // The exit status, waiting at most 20 s; what comes meanwhile is added to seen() and shown().
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (!Drain(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      while (Drain(0)) {
      }  // what it wrote before it exited
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd master_;
  std::string seen_;
  std::string shown_;
};

TEST(CliTerminalE2eTest, CompletionInterruptAndHistory) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  TempDir home;
  {
    TerminalShell shell(server, home.path().string());
    ASSERT_TRUE(shell.WaitFor("morvalen> "));
    // Ctrl-C drops the typed line: nothing of it is run.
    shell.Type("set C:/t.ini App Key dropped");
    ASSERT_TRUE(shell.WaitFor("dropped")) << shell.seen();
    // The editor switches the terminal to its own modes around each read: give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell.Type("\x03");
    ASSERT_TRUE(shell.WaitFor("morvalen> ")) << shell.seen();
    // Tab completes the unique command name (the editor redraws only what changed: "t ").
    shell.Type("se\t");
    ASSERT_TRUE(shell.WaitFor("t "));
    shell.Type("C:/t.ini App Key typed\r");
    ASSERT_TRUE(shell.WaitFor("morvalen> "));
    shell.Type("mk\tC:/made\r");
    ASSERT_TRUE(shell.WaitFor("morvalen> "));
    shell.Type(":Pmysecret\r");  // a password: run, but never kept
    ASSERT_TRUE(shell.WaitFor("morvalen> "));
    shell.Type("quit\r");
    EXPECT_EQ(shell.Wait(), 0);
  }
  EXPECT_EQ(server.data().Read("drive/t.ini"), "[App]\nKey=typed\n");
  EXPECT_TRUE(std::filesystem::is_directory(server.drive() / "made"));

  const std::filesystem::path history = home.path() / "state" / "morvalen" / "history";
  ASSERT_TRUE(std::filesystem::exists(history));
  EXPECT_EQ(std::filesystem::status(history).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(history);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("typed"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  EXPECT_EQ(text.find("mysecret"), std::string::npos) << text;

  // The next session starts with that history: Up brings back the last line before quit.
  TerminalShell again(server, home.path().string());
  ASSERT_TRUE(again.WaitFor("morvalen> "));
  again.Type("\x1b[A");
  EXPECT_TRUE(again.WaitFor("quit"));
  // Ctrl-U empties the line; Ctrl-D on the empty line leaves, and ends the prompt's line.
  again.Type("\x15");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  again.Type("\x04");
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_TRUE(again.seen().ends_with("\n")) << again.seen();
}

// On a terminal, bytes of values and names that the terminal would act on are shown escaped.
TEST(CliTerminalE2eTest, ControlBytesAreShownEscaped) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  server.data().Write("drive/t.ini", "[A]\nK=\x1b]0;PWNED\x07\n\x1b[2Jkey=1\n");
  TempDir home;
  const struct {
    std::vector<std::string> command;
    std::string shown;
  } cases[] = {
      {{"get", "C:/t.ini", "A", "K"}, "\\x1B]0;PWNED\\x07"},
      {{"keys", "C:/t.ini", "A"}, "\\x1B[2Jkey"},
      {{"get", "C:/t.ini", "\xE2\x80\xAE\x1b[31mB", "K"}, "'\\xE2\\x80\\xAE\\x1B[31mB'"},
  };
  for (const auto& c : cases) {
    TerminalShell cli(server, c.command,
                      {"TERM=vt100", "MORVALEN_PASSWORD=", "HOME=" + home.path().string()});
    cli.Wait();
    EXPECT_NE(cli.shown().find(c.shown), std::string::npos) << c.command[0] << ": " << cli.shown();
    EXPECT_EQ(cli.shown().find('\x1b'), std::string::npos) << c.command[0] << ": " << cli.shown();
  }
}

TEST(CliTerminalE2eTest, PasswordPromptDoesNotEcho) {
  ServerSetup setup;
  setup.settings["Password"] = "s3cret-typed";
  RunningServer server(setup);
  ASSERT_TRUE(server.started());
  TempDir home;
  // Without a password file or MORVALEN_PASSWORD, a terminal gets a prompt on standard error.
  TerminalShell cli(server, {"mkdir", "C:/prompted"},
                    {"TERM=vt100", "HOME=" + home.path().string()});
  ASSERT_TRUE(cli.WaitFor("Password: ")) << cli.seen();
  // Echo goes off right after the prompt (and input typed before that would be flushed): give
  // it a moment, as a person would take.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  cli.Type("s3cret-typed\r");
  // The prompt's line ends once the password is read; the typed line end was not echoed.
  ASSERT_TRUE(cli.WaitFor("\n")) << cli.shown();
  EXPECT_EQ(cli.shown().find("s3cret"), std::string::npos) << cli.shown();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(server.drive() / "prompted"));
}

#endif

}  // namespace
}  // namespace morvalen::testing
