// Playing another local user: a child process that runs as `nobody`, for tests of the rules that
// tell the server's own user and root from everyone else on the machine.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::testing {

/// True when this process may switch a child to another user (tests that need one skip
/// otherwise).
inline bool CanPlayOtherUsers() { return ::geteuid() == 0; }

/// A child process that runs a function as user and group `nobody` (65534) and reports lines
/// back. Fork it while the test has no threads of its own. The destructor tells the child to
/// stop (WaitForStop returns true) and waits for it.
class NobodyChild {
 public:
  static constexpr uid_t kNobody = 65534;

  /// The child's side.
  class Link {
   public:
    /// Sends one line to the parent (a line end is added).
    void Report(std::string_view line) const {
      const std::string text = std::string(line) + "\n";
      (void)!::write(report_, text.data(), text.size());
    }
    /// Waits at most `limit` for the parent to call Stop; true when it did.
    bool WaitForStop(std::chrono::milliseconds limit) const {
      pollfd entry{control_, POLLIN, 0};
      return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
    }

   private:
    friend class NobodyChild;
    Link(int report, int control) : report_(report), control_(control) {}
    int report_;
    int control_;
  };

  explicit NobodyChild(const std::function<void(const Link&)>& body) {
    int report[2];
    int control[2];
    if (::pipe(report) != 0) return;
    if (::pipe(control) != 0) {
      ::close(report[0]);
      ::close(report[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(control[1]);
      if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(1);
      }
      body(Link(report[1], control[0]));
      _exit(0);
    }
    ::close(report[1]);
    ::close(control[0]);
    report_ = report[0];
    control_ = control[1];
  }
  ~NobodyChild() {
    Stop();
    Wait();
    if (report_ >= 0) ::close(report_);
  }
  NobodyChild(const NobodyChild&) = delete;
  NobodyChild& operator=(const NobodyChild&) = delete;

  bool started() const { return pid_ > 0; }

  /// The child's next reported line (without its line end); nullopt when none came within
  /// `limit` or the child has ended.
  std::optional<std::string> NextReport(
      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{report_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[256];
      const ssize_t n = ::read(report_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  /// Tells the child to stop (see Link::WaitForStop).
  void Stop() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  }

  /// Waits for the child to end; its exit status, or -1.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int control_ = -1;
  std::string pending_;
};

}  // namespace morvalen::testing
