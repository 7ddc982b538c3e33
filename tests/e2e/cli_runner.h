// Runs morvalen-cli as a child process for end-to-end tests: standard input given, standard
// output and standard error captured, every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

// Starts a program with fork and execve, joins it to the caller through three pipes and serves
// them from one poll loop. A single deadline covers that loop, which runs until both output pipes
// have ended. Only then is the child reaped and its wait status turned into one number. The caller
// gets a plain result and judges the outcome itself.
extern char** environ;

namespace morvalen::testing {

struct CliResult {
  int status = -1;  ///< exit status; 128 + signal; -1 when it had to be killed after the timeout
  std::string out;
  std::string err;
};

/// Runs `program` with `arguments`, `input` on its standard input, and the environment of the
/// test with MORVALEN_PASSWORD removed and `env` added.
inline CliResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& input = "",
                            const std::map<std::string, std::string>& env = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("MORVALEN_PASSWORD=")) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  // These hold pointers into argv_text and env_text, so neither may change before execve. Building
  // them before fork leaves the child nothing to allocate.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  int in[2], out[2], err[2];
  CliResult result;
  // O_CLOEXEC drops the original descriptors at execve, while the copies made by dup2 stay open.
  // Otherwise the child would hold the write end of its own standard input and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Writing must not block: a child stuck on a full output pipe would then wait for a parent that
  // is stuck on its input.
  platform::UniqueFd to_child(in[1]), from_out(out[0]), from_err(err[0]);
  ::fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty()) to_child.Reset();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (from_out || from_err) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[3] = {
        {from_out.get(), POLLIN, 0}, {from_err.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // At end of file a pipe may report POLLHUP without POLLIN; the read then returns 0 and the
      // pipe is dropped.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? from_out : from_err).Reset();
      }
    }
    if (to_child && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(to_child.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child may exit without reading all its input; the failed write just ends the feeding.
      if (n < 0 || written == input.size()) to_child.Reset();
    }
  }
  int status = 0;
  if (from_out || from_err) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 3 gives 3, death by SIGKILL (9) gives 137, and a failed execve shows as 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace morvalen::testing
