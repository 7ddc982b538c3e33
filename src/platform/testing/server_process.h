// Runs the real server program as a child process for end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/loopback_client.h"

namespace morvalen::platform::testing {

/// A child process running `program` in `directory`, standard output and standard error going to
/// files there (or to the descriptors given). Killed on destruction if still running.
class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;
    int stdin_fd = -1;   ///< descriptor to give the child as standard input (-1: /dev/null)
    int stdout_fd = -1;  ///< -1: the file "stdout.txt" in the directory
    int stderr_fd = -1;  ///< -1: the file "stderr.txt" in the directory
  };

  ServerProcess(const std::filesystem::path& program, const std::filesystem::path& directory,
                const Options& options)
      : directory_(directory) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    const std::string out_path = (directory / "stdout.txt").string();
    const std::string err_path = (directory / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(127);
      const int in = options.stdin_fd >= 0 ? options.stdin_fd : ::open("/dev/null", O_RDONLY);
      const int out = options.stdout_fd >= 0
                          ? options.stdout_fd
                          : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = options.stderr_fd >= 0
                          ? options.stderr_fd
                          : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (std::string& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Waits until a connection to `port` succeeds and the greeting arrives; false after `timeout`
  /// or when the process ended.
  bool WaitUntilServing(std::uint16_t port,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return false;
      LoopbackClient probe(port);
      if (probe.connected() && probe.ReadLine(std::chrono::seconds(2)) == "+\r\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Signal(int signal_number) const { ::kill(pid_, signal_number); }

  /// True once the process has ended (does not wait).
  bool Exited() { return Wait(std::chrono::milliseconds(0)).has_value(); }

  /// Waits at most `timeout` for the process to end; its exit status, or 128 + the signal that
  /// ended it; nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  std::filesystem::path directory_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace morvalen::platform::testing
