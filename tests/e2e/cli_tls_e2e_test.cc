// morvalen-cli over TLS against the server's TLS listener, with a certificate made for the test.
#include <fstream>

#include "e2e/cli_runner.h"
#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

#ifdef MORVALEN_CLI_PATH

// Makes a self-signed certificate for `names` (subjectAltName entries) with its key in `dir`.
bool MakeCertificate(const TempDir& dir, const std::string& stem, const std::string& names) {
  const std::string cert = (dir.path() / (stem + ".pem")).string();
  const std::string key = (dir.path() / (stem + ".key")).string();
  CliResult made = RunProgram(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=morvalen-test",
       "-addext", "subjectAltName=" + names, "-keyout", key, "-out", cert},
      "", {}, std::chrono::seconds(60));
  return made.status == 0;
}

// Runs until the server side of TLS exists (settings TlsPort, TlsCertificate, TlsKey).
TEST(CliTlsE2eTest, VerifiedConnectionsOnly) {
  TempDir certs;
  ASSERT_TRUE(MakeCertificate(certs, "server", "DNS:localhost,IP:127.0.0.1"));
  ASSERT_TRUE(MakeCertificate(certs, "other", "DNS:elsewhere.example"));
  const std::uint16_t tls_port = platform::testing::FreeLoopbackPort();
  ServerSetup setup;
  setup.settings["TlsPort"] = std::to_string(tls_port);
  setup.settings["TlsCertificate"] = (certs.path() / "server.pem").string();
  setup.settings["TlsKey"] = (certs.path() / "server.key").string();
  setup.settings["ListenAddress"] = "127.0.0.1,127.0.0.2";  // the second for a name not certified
  RunningServer server(setup);
  ASSERT_TRUE(server.started());
  const std::string ca = (certs.path() / "server.pem").string();
  const std::map<std::string, std::string> env{{"MORVALEN_PASSWORD", ""}};
  auto cli = [&](const std::string& host, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--host", host, "--port", std::to_string(tls_port)});
    return RunProgram(MORVALEN_CLI_PATH, arguments, "", env);
  };

  // Verified by IP address and by name.
  CliResult set = cli("127.0.0.1", {"--tls", "--ca-file", ca, "set", "C:/t.ini", "A", "K", "v"});
  ASSERT_EQ(set.status, 0) << set.err;
  CliResult get = cli("localhost", {"get", "C:/t.ini", "A", "K", "--tls", "--ca-file", ca});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "v");

  // A certificate the client does not trust, or one for another name, is no connection.
  const std::string other = (certs.path() / "other.pem").string();
  CliResult untrusted = cli("127.0.0.1", {"--tls", "--ca-file", other, "ls"});
  EXPECT_EQ(untrusted.status, 3);
  EXPECT_NE(untrusted.err.find("certificate"), std::string::npos) << untrusted.err;
  CliResult system_store = cli("127.0.0.1", {"--tls", "ls"});
  EXPECT_EQ(system_store.status, 3);
  // 127.0.0.2 is the same server, but the certificate does not name it.
  CliResult wrong_name = cli("127.0.0.2", {"--tls", "--ca-file", ca, "ls"});
  EXPECT_EQ(wrong_name.status, 3);
  EXPECT_NE(wrong_name.err.find("certificate"), std::string::npos) << wrong_name.err;

  // The hosts file switches TLS on per host.
  TempDir config;
  config.Write("morvalen/hosts.ini", "[secure]\nhost=127.0.0.1\nport=" + std::to_string(tls_port) +
                                         "\ntls=1\nca-file=" + ca + "\n");
  CliResult alias =
      RunProgram(MORVALEN_CLI_PATH, {"-H", "secure", "get", "C:/t.ini", "A", "K"}, "",
                 {{"MORVALEN_PASSWORD", ""}, {"XDG_CONFIG_HOME", config.path().string()}});
  EXPECT_EQ(alias.status, 0) << alias.err;
  EXPECT_EQ(alias.out, "v");

  // So does the environment, as the Ansible modules take it.
  CliResult from_env =
      RunProgram(MORVALEN_CLI_PATH, {"-H", "127.0.0.1", "get", "C:/t.ini", "A", "K"}, "",
                 {{"MORVALEN_PASSWORD", ""},
                  {"MORVALEN_PORT", std::to_string(tls_port)},
                  {"MORVALEN_TLS", "true"},
                  {"MORVALEN_CA_FILE", ca}});
  EXPECT_EQ(from_env.status, 0) << from_env.err;
  EXPECT_EQ(from_env.out, "v");

  // The plain and the TLS port mixed up: told apart within seconds, with the option to use,
  // whatever the time-out.
  const struct {
    std::uint16_t port;
    std::vector<std::string> options;
    std::string hint;
  } mixed[] = {
      {server.port(), {"--tls", "--ca-file", ca}, "leave out --tls"},
      {tls_port, {}, "use --tls"},
  };
  for (const auto& c : mixed) {
    std::vector<std::string> arguments{"-H", "127.0.0.1", "-p", std::to_string(c.port), "ls"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto start = std::chrono::steady_clock::now();
    CliResult run = RunProgram(MORVALEN_CLI_PATH, arguments, "", {{"MORVALEN_PASSWORD", ""}},
                               std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 3) << c.hint << ": " << run.err;
    EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
    EXPECT_LT(took, std::chrono::seconds(8)) << c.hint;  // 2 s of silence at most, and margin
  }
}

#endif

}  // namespace
}  // namespace morvalen::testing
