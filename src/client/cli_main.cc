// morvalen-cli: read and change INI files and files of Morvalen servers from the command line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/arguments.h"
#include "client/client.h"
#include "client/commands.h"
#include "client/host_list.h"
#include "client/hosts_file.h"
#include "client/line_editor.h"
#include "client/output.h"
#include "client/password.h"
#include "client/shell.h"
#include "client/standard_descriptors.h"

namespace morvalen::client {
namespace {

constexpr std::size_t kMaxInput = 256u << 20;

// The variables that give defaults to the options of the same names.
constexpr const char* kHostVariable = "MORVALEN_HOST";
constexpr const char* kPortVariable = "MORVALEN_PORT";
constexpr const char* kTlsVariable = "MORVALEN_TLS";
constexpr const char* kCaFileVariable = "MORVALEN_CA_FILE";
constexpr const char* kPasswordFileVariable = "MORVALEN_PASSWORD_FILE";

// The value of the environment variable `name`; nullopt when it is unset or empty.
std::optional<std::string> Variable(const char* name) {
  // An empty value counts as unset, so MORVALEN_PORT= keeps the default port instead of failing as
  // a malformed number.
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

// Connection settings, filled in rising priority: these initial values, then the environment, then
// the command line. The host entries can still override TLS, CA file and password file in
// RunOnHost.
struct Connection {
  std::string host_list = "localhost";
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> password_file;
  std::optional<std::string> hosts_file;
  double timeout_seconds = 60;
  bool tls = false;
  std::string ca_file;
};

// Writes messages with the tool's name in front.
class Named final : public Output {
 public:
  explicit Named(Output& target) : target_(target) {}
  void Out(std::string_view bytes) override { target_.Out(bytes); }
  void Err(std::string_view line) override { target_.Err("morvalen-cli: " + std::string(line)); }
  bool terminal() const override { return target_.terminal(); }

 private:
  Output& target_;
};

// What every host of a run shares.
struct Job {
  // Both references point at locals of Run, which outlive the job because FanOut joins its threads
  // before returning. The threads share one Job and must only read it.
  const Request& request;
  const std::string& input;
  ClientOptions options;
  Presentation presentation;
  std::string history_file;
  std::optional<std::string> common_password;  // for hosts without their own password file
};

// A connection to `host`, logged in with `password`.
Result<Client> ConnectAndLogIn(const HostEntry& host, const ClientOptions& options,
                               const std::string& password) {
  Result<Client> client = Client::Connect(host.host, host.port, options);
  if (!client) return client.error();
  // Keeps the kind of the login error and adds the host entry, so the message tells which host of
  // a list refused.
  if (Status login = client->Login(password); !login) {
    return Error{login.error().kind, login.error().message + " at " + host.entry};
  }
  return client;
}

// Connects, logs in, runs the request, says goodbye. Returns the exit status.
int RunOnHost(const HostEntry& host, const Job& job, Output& output) {
  Presentation presentation = job.presentation;
  presentation.host = host.entry;
  auto fail = [&](const Error& error) {
    if (presentation.json) WriteJsonFailure(presentation, job.request.command, error, output);
    return Report(error, output);
  };
  // A host's own password file wins over the common password. Run fills common_password whenever a
  // host lacks a file, so the empty fallback is not reached from there.
  Result<std::string> password = host.password_file
                                     ? ObtainPassword(host.password_file)
                                     : Result<std::string>(job.common_password.value_or(""));
  if (!password) return fail(password.error());
  ClientOptions options = job.options;
  // The host entry decides first; a setting it leaves out falls back to the command line's. With
  // --tls given and TLS switched off for one host, that host alone is contacted without TLS.
  options.tls.enabled = host.tls.value_or(options.tls.enabled);
  options.tls.ca_file = host.ca_file.value_or(options.tls.ca_file);
  Result<Client> client = ConnectAndLogIn(host, options, *password);
  if (!client) return fail(client.error());
  // Lets the shell open a new session with the same host, options and password without prompting
  // again. It captures locals by reference, so it must not be kept after this function returns.
  const auto reconnect = [&] { return ConnectAndLogIn(host, options, *password); };
  const int status =
      job.request.command == "shell"
          ? RunShell(*client, output, ShellOptions{presentation, job.history_file, reconnect})
          : RunRequest(*client, job.request, job.input, output, presentation);
  (void)client->Quit();
  return status;
}

// Runs on every host in parallel. Each host's output is held back until the hosts before it in
// the list are done, so the output follows the list whatever order the replies come in; in text
// each line carries its host entry. Returns the highest status.
int FanOut(const std::vector<HostEntry>& hosts, const Job& job, Output& output) {
  // Sized before the threads start, so the element each thread writes to stays in place. A thread
  // fills its own recording without the lock, and show reads it only once done is set.
  std::vector<RecordingOutput> recorded(hosts.size());
  std::vector<int> statuses(hosts.size(), kExitConnection);
  // std::vector<bool> packs several flags into one word, so even writes to different elements need
  // the lock.
  std::vector<bool> done(hosts.size(), false);
  std::size_t shown = 0;
  std::mutex lock;
  auto show = [&] {  // under `lock`
    // Shows the finished hosts up to the first unfinished one. If three hosts finish in the order
    // 2, 0, 1, the first call shows nothing, the second shows host 0 and the third shows hosts 1
    // and 2.
    for (; shown < hosts.size() && done[shown]; ++shown) {
      // PrefixedOutput asks for a mutex; `lock` is already held here, so it gets a private one
      // that nobody else waits for.
      std::mutex unshared;
      PrefixedOutput prefixed(hosts[shown].entry + ": ", output, unshared);
      if (job.presentation.json) {
        // JSON objects name their host; only messages get the prefix.
        struct MessagesPrefixed final : Output {
          Output& out;
          PrefixedOutput& err;
          MessagesPrefixed(Output& o, PrefixedOutput& e) : out(o), err(e) {}
          void Out(std::string_view bytes) override { out.Out(bytes); }
          void Err(std::string_view line) override { err.Err(line); }
          bool terminal() const override { return false; }
        } target(output, prefixed);
        recorded[shown].ReplayTo(target);
      } else {
        recorded[shown].ReplayTo(prefixed);
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    threads.emplace_back([&, i] {
      const int status = RunOnHost(hosts[i], job, recorded[i]);
      // Taken after the request has run, so slow hosts do not hold up each other.
      std::lock_guard<std::mutex> guard(lock);
      statuses[i] = status;
      done[i] = true;
      show();
    });
  }
  for (std::thread& thread : threads) thread.join();
  return *std::max_element(statuses.begin(), statuses.end());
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
    // Checked before appending, so exactly 256 MiB is still accepted and the text never grows
    // beyond the limit.
    if (text.size() + static_cast<std::size_t>(n) > kMaxInput) {
      return Error{ErrorKind::kInvalidArgument, "standard input is larger than 256 MiB"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Goes from cheap checks to costly steps: environment, options, host list, hosts file, input,
// request check, password, then the network. Mistakes found on the way return kExitUsage through
// `usage`.
int Run(int argc, char** argv, DescriptorOutput& output) {
  auto usage = [&](const std::string& message) {
    output.Err("morvalen-cli: " + message);
    return kExitUsage;
  };
  CLI::App app(
      "Reads and changes INI files and files of Morvalen servers.\n"
      "The password comes from the host's password file in the hosts file, else\n"
      "--password-file (or MORVALEN_PASSWORD_FILE), else MORVALEN_PASSWORD, else a prompt on a\n"
      "terminal, else it is empty. MORVALEN_PORT, MORVALEN_TLS and MORVALEN_CA_FILE give the\n"
      "defaults of --port, --tls and --ca-file.\n"
      "Exit status: 0 done, 1 refused or not found, 2 bad usage, 3 no connection or login\n"
      "refused, 4 standard output not written; with several hosts the highest of theirs.",
      "morvalen-cli");
  Connection connection;
  // The environment is read before the options are declared, so capture_default_str shows the
  // effective defaults and a given option overwrites them. A malformed port or TLS variable is
  // refused even when an option would replace it.
  connection.host_list = Variable(kHostVariable).value_or(connection.host_list);
  if (const std::optional<std::string> port = Variable(kPortVariable)) {
    const std::optional<std::uint16_t> parsed = ParsePort(*port);
    if (!parsed) return usage(std::string(kPortVariable) + ": not a port number (1 to 65535)");
    connection.port = *parsed;
  }
  if (const std::optional<std::string> tls = Variable(kTlsVariable)) {
    const std::optional<bool> parsed = ParseSwitch(*tls);
    if (!parsed) return usage(std::string(kTlsVariable) + ": " + kSwitchValues);
    connection.tls = *parsed;
  }
  connection.ca_file = Variable(kCaFileVariable).value_or("");
  connection.password_file = Variable(kPasswordFileVariable);
  Request request;
  bool json = false;
  app.set_version_flag("--version", std::string("morvalen-cli ") + MORVALEN_VERSION);
  app.add_option("-H,--host", connection.host_list,
                 "server, alias of the hosts file, or a comma-separated list run in parallel: "
                 "host, host:port, [v6]:port (default: MORVALEN_HOST, else localhost)")
      ->capture_default_str();
  app.add_option("-p,--port", connection.port,
                 "port of hosts given without one (default: MORVALEN_PORT, else 3560)")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  app.add_option("--password-file", connection.password_file,
                 "file whose first line is the password");
  app.add_option("--hosts-file", connection.hosts_file,
                 "hosts file (default: $XDG_CONFIG_HOME/morvalen/hosts.ini, else "
                 "~/.config/morvalen/hosts.ini)");
  app.add_option("--timeout", connection.timeout_seconds,
                 "seconds to wait for a connection or a reply")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));
  app.add_flag("--tls", connection.tls, "connect with TLS (to the server's TLS port)");
  app.add_option("--ca-file", connection.ca_file,
                 "PEM certificates TLS trusts (default: the system's)");
  app.add_flag("--json", json, "write one JSON object per host and command");
  // The commands must be registered before ArrangeArguments, which looks up the subcommand and its
  // options in `app`.
  AddCommands(app, request, false);
  app.require_subcommand(1, 1);
  Result<std::vector<std::string>> arguments =
      ArrangeArguments(app, std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments) return usage(arguments.error().message + " (see morvalen-cli --help)");
  std::reverse(arguments->begin(), arguments->end());
  try {
    app.parse(*arguments);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions with exit code 0; exit prints their text
    // and returns the status.
    if (e.get_exit_code() == 0) return app.exit(e);
    const std::vector<std::string> extra = app.remaining();
    if (app.get_subcommands().empty() && !extra.empty()) {
      return usage("unknown command '" + extra.front() + "' (see morvalen-cli --help)");
    }
    return usage(ParseErrorMessage(app, e) + " (see morvalen-cli --help)");
  }

  Result<std::vector<HostEntry>> hosts = ParseHostList(connection.host_list, connection.port);
  if (!hosts) return usage(hosts.error().message);
  const std::string hosts_file = connection.hosts_file.value_or(DefaultHostsFile());
  // An empty path skips the aliases altogether. The second argument tells the loader whether the
  // user named the file or the default location is being tried.
  if (!hosts_file.empty()) {
    Result<HostAliases> aliases = LoadHostsFile(hosts_file, connection.hosts_file.has_value());
    if (!aliases) return usage(aliases.error().message);
    ApplyAliases(*hosts, *aliases, connection.port);
  }
  if (request.command == "shell" && hosts->size() > 1) {
    return usage("the shell works with one host at a time; --host names " +
                 std::to_string(hosts->size()));
  }
  std::string input;
  if (NeedsInput(request)) {
    Result<std::string> read = ReadInput();
    if (!read) return usage(read.error().message);
    input = std::move(*read);
  }
  // Every mistake of the command line is told before a host is contacted.
  if (std::optional<Error> bad = CheckRequest(request, input)) return usage(bad->message);
  Job job{request, input, {}, {json, ""}, DefaultHistoryFile(), std::nullopt};
  // Obtained once, before threads start, so a prompt appears a single time for the whole list;
  // skipped when every host brings its own file.
  if (std::any_of(hosts->begin(), hosts->end(),
                  [](const HostEntry& host) { return !host.password_file; })) {
    Result<std::string> password = ObtainPassword(connection.password_file);
    if (!password) return usage(password.error().message);
    job.common_password = std::move(*password);
  }
  // Fractions of a millisecond are cut off: 2.5 becomes 2500 ms. The range check on --timeout
  // keeps the product at 86400000 or less.
  const auto timeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(connection.timeout_seconds * 1000));
  job.options.connect_timeout = timeout;
  job.options.reply_timeout = timeout;
  job.options.tls = TlsOptions{connection.tls, connection.ca_file};

  // A single host writes straight through instead of being recorded, which the interactive shell
  // depends on.
  if (hosts->size() == 1) {
    Named named(output);
    return RunOnHost(hosts->front(), job, named);
  }
  return FanOut(*hosts, job, output);
}

int Main(int argc, char** argv) {
  // Comes first because the system gives a new file the lowest free descriptor: with standard
  // output closed, a file or socket opened later could take its number.
  const StandardDescriptors standard = OpenClosedStandardDescriptors();
  DescriptorOutput output(STDOUT_FILENO, STDERR_FILENO, standard.output_closed);
  const int status = Run(argc, argv, output);
  // A failed write to standard output outranks the request's own status, so a script does not take
  // truncated output for success.
  if (output.out_error() != 0) {
    output.Err(std::string("morvalen-cli: cannot write standard output: ") +
               (standard.output_closed ? "it is closed" : std::strerror(output.out_error())));
    return kExitOutput;
  }
  return status;
}

}  // namespace
}  // namespace morvalen::client

int main(int argc, char** argv) { return morvalen::client::Main(argc, argv); }
