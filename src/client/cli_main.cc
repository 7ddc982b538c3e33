// morvalen-cli: read and change INI files and files of Morvalen servers from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <mutex>
#include <thread>

#include "client/client.h"
#include "client/commands.h"
#include "client/host_list.h"
#include "client/output.h"
#include "client/password.h"
#include "client/shell.h"

namespace morvalen::client {
namespace {

constexpr std::size_t kMaxInput = 256u << 20;

struct Connection {
  std::string host_list = "localhost";
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> password_file;
  double timeout_seconds = 60;
};

// Connects, logs in, runs the request, says goodbye. Returns the exit status.
int RunOnHost(const HostEntry& host, const std::string& password, const ClientOptions& options,
              const Request& request, const std::string& input, Output& output) {
  Result<Client> client = Client::Connect(host.host, host.port, options);
  if (!client) return Report(client.error(), output);
  if (Status login = client->Login(password); !login) {
    return Report(Error{login.error().kind, login.error().message + " at " + host.entry}, output);
  }
  const int status = request.command == "shell" ? RunShell(*client, output)
                                                : RunRequest(*client, request, input, output);
  (void)client->Quit();
  return status;
}

// Reads all of standard input, at most kMaxInput bytes.
Result<std::string> ReadInput() {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{ErrorKind::kInvalidArgument, "cannot read standard input"};
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > kMaxInput) {
      return Error{ErrorKind::kInvalidArgument, "standard input is larger than 256 MiB"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

int Main(int argc, char** argv) {
  DescriptorOutput output;
  auto usage = [&](const std::string& message) {
    output.Err("morvalen-cli: " + message);
    return 2;
  };
  CLI::App app(
      "Reads and changes INI files and files of Morvalen servers.\n"
      "The password comes from --password-file, else MORVALEN_PASSWORD, else a prompt\n"
      "on a terminal, else it is empty.",
      "morvalen-cli");
  Connection connection;
  Request request;
  app.add_option("--host", connection.host_list,
                 "server, or a comma-separated list run in parallel: host, host:port, "
                 "[v6]:port")
      ->capture_default_str();
  app.add_option("--port", connection.port, "port of hosts given without one")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  app.add_option("--password-file", connection.password_file,
                 "file whose first line is the password");
  app.add_option("--timeout", connection.timeout_seconds,
                 "seconds to wait for a connection or a reply")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));
  AddCommands(app, request, false);
  app.require_subcommand(1, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    const std::vector<std::string> extra = app.remaining();
    if (app.get_subcommands().empty() && !extra.empty()) {
      return usage("unknown command '" + extra.front() + "' (see morvalen-cli --help)");
    }
    return usage(std::string(e.what()) + " (see morvalen-cli --help)");
  }

  Result<std::vector<HostEntry>> hosts = ParseHostList(connection.host_list, connection.port);
  if (!hosts) return usage(hosts.error().message);
  if (request.command == "shell" && hosts->size() > 1) {
    return usage("the shell works with one host at a time");
  }
  std::string input;
  if (NeedsInput(request)) {
    Result<std::string> read = ReadInput();
    if (!read) return usage(read.error().message);
    input = std::move(*read);
  }
  Result<std::string> password = ObtainPassword(connection.password_file);
  if (!password) return usage(password.error().message);

  ClientOptions options;
  const auto timeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(connection.timeout_seconds * 1000));
  options.connect_timeout = timeout;
  options.reply_timeout = timeout;

  if (hosts->size() == 1) {
    struct Prefixed final : Output {
      explicit Prefixed(Output& target) : target_(target) {}
      void Out(std::string_view bytes) override { target_.Out(bytes); }
      void Err(std::string_view line) override {
        target_.Err("morvalen-cli: " + std::string(line));
      }
      bool terminal() const override { return target_.terminal(); }
      Output& target_;
    } messages(output);
    return RunOnHost(hosts->front(), *password, options, request, input, messages);
  }

  // Every host in parallel; each output line carries its host entry.
  std::mutex lock;
  std::vector<int> statuses(hosts->size(), 3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < hosts->size(); ++i) {
    threads.emplace_back([&, i] {
      PrefixedOutput prefixed((*hosts)[i].entry + ": ", output, lock);
      statuses[i] = RunOnHost((*hosts)[i], *password, options, request, input, prefixed);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace
}  // namespace morvalen::client

int main(int argc, char** argv) { return morvalen::client::Main(argc, argv); }
