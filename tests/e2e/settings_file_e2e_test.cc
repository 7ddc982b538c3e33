// The server's own files against a logged-in client, with the default drive map (drive C is the
// data directory): Morvalen.ini can be read but not changed, renamed or removed, however its path
// is spelled; the trap report cannot be reached at all.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  static ServerSetup DefaultDriveMap() {
    ServerSetup setup;
    setup.make_drive_c = false;  // the default: drive C is the data directory
    return setup;
  }
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    data_ = server_.data().path();
    fs::create_directory(data_ / "sub");
    fs::create_symlink("Morvalen.ini", data_ / "link.ini");
    fs::create_symlink("/Morvalen.trp", data_ / "report-link");
    server_.data().Write("other.ini", "[a]\nk=1\n");
    client_ = server_.Login();
  }
  std::string Ask(const std::string& command) { return client_->Ask(command); }

  RunningServer server_{DefaultDriveMap()};
  fs::path data_;
  std::unique_ptr<LoopbackClient> client_;
};

TEST_F(SettingsFileTest, ClientsReadButNeverChangeTheSettings) {
  const std::string settings = server_.data().Read("Morvalen.ini");
  ASSERT_NE(settings.find("DriveC="), std::string::npos);
  ASSERT_EQ(Ask("A$SYS"), "+");
  for (const std::string path :
       {"C:\\Morvalen.ini", "c:/sub/../../Morvalen.ini", "C:\\\\Morvalen.ini", "\\link.ini"}) {
    EXPECT_EQ(Ask("F" + path), "+") << path;
    EXPECT_EQ(Ask("KDriveC"), "+");
    EXPECT_EQ(Ask("W2F"), "-") << path;
    EXPECT_EQ(Ask("D"), "-") << path;
    EXPECT_EQ(Ask("KNewKey"), "+");
    EXPECT_EQ(Ask("W00"), "-") << path;
    EXPECT_EQ(Ask("K"), "+");
    EXPECT_EQ(Ask("D"), "-") << path;  // the whole application
  }
  ASSERT_EQ(Ask("FC:\\Morvalen.ini"), "+");
  ASSERT_EQ(Ask("KTimeOut"), "+");  // written at start-up: u32:900
  EXPECT_EQ(Ask("S"), "+4");
  EXPECT_EQ(Ask("T"), "+4");
  EXPECT_EQ(Ask("V"), "+84030000");

  const struct {
    std::string source;  // "": no source (M, X)
    std::string command;
  } refused[] = {
      {"C:\\Morvalen.ini", "RC:\\moved.ini"},
      {"C:\\link.ini", "RC:\\moved.ini"},
      {"C:\\other.ini", "RC:\\Morvalen.ini"},
      {"C:\\report-link", "RC:\\Morvalen.ini"},
      {"", "XC:\\Morvalen.ini"},
      {"", "Xc:\\sub\\..\\Morvalen.ini"},
      {"", "XC:\\link.ini"},
  };
  for (const auto& r : refused) {
    if (!r.source.empty()) {
      EXPECT_EQ(Ask("A" + r.source), "+");
    }
    EXPECT_EQ(Ask(r.command), "-") << r.source << " " << r.command;
  }
  EXPECT_EQ(server_.data().Read("Morvalen.ini"), settings);
  EXPECT_TRUE(fs::is_symlink(data_ / "link.ini"));

  // Other files in the same directory are served as before.
  EXPECT_EQ(Ask("FC:\\other.ini"), "+");
  EXPECT_EQ(Ask("Aa"), "+");
  EXPECT_EQ(Ask("Kk"), "+");
  EXPECT_EQ(Ask("W32"), "+");
  EXPECT_EQ(Ask("AC:\\other.ini"), "+");
  EXPECT_EQ(Ask("RC:\\renamed.ini"), "+");
}

TEST_F(SettingsFileTest, NamesThatWWouldRefuseAreNeverCreated) {
  // Other spellings of the settings file's name: W would refuse them, so F, S, T, V and W do not
  // create them either (on a file system that tells case apart they name no file yet).
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(data_)) before.push_back(entry.path().string());
  std::sort(before.begin(), before.end());
  ASSERT_EQ(Ask("A$SYS"), "+");
  ASSERT_EQ(Ask("KTimeOut"), "+");
  for (const std::string path :
       {"C:\\MORVALEN.INI", "c:/morvalen.ini", "C:\\sub\\..\\Morvalen.INI"}) {
    EXPECT_EQ(Ask("F" + path), "-") << path;
    for (const char* command : {"S", "T", "V", "W31", "D"}) {
      EXPECT_EQ(Ask(command), "-") << path << " " << command;
    }
  }
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(data_)) after.push_back(entry.path().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  // Other missing names are still created by F.
  EXPECT_EQ(Ask("FC:\\new.ini"), "+");
  EXPECT_TRUE(fs::exists(data_ / "new.ini"));
}

TEST_F(SettingsFileTest, TheTrapReportIsOutOfReach) {
  // No report yet: nothing may create one.
  for (const std::string command : {"FC:\\Morvalen.trp", "FC:\\report-link", "MC:\\Morvalen.trp"}) {
    EXPECT_EQ(Ask(command), "-") << command;
  }
  EXPECT_FALSE(fs::exists(data_ / "Morvalen.trp"));

  server_.data().Write("Morvalen.trp", "[Trap]\nSignal=SIGSEGV\n");
  fs::create_hard_link(data_ / "Morvalen.trp", data_ / "sub" / "copy.ini");
  for (const std::string command :
       {"FC:\\Morvalen.trp", "Fc:\\MORVALEN.TRP", "FC:\\report-link", "FC:\\sub\\copy.ini",
        "XC:\\Morvalen.trp", "XC:\\sub\\copy.ini"}) {
    EXPECT_EQ(Ask(command), "-") << command;
  }
  EXPECT_EQ(Ask("AC:\\Morvalen.trp"), "+");
  EXPECT_EQ(Ask("RC:\\report.txt"), "-");
  EXPECT_EQ(Ask("AC:\\other.ini"), "+");
  EXPECT_EQ(Ask("RC:\\Morvalen.trp"), "-");
  EXPECT_EQ(server_.data().Read("Morvalen.trp"), "[Trap]\nSignal=SIGSEGV\n");
}

// The password never leaves the host: S, T and V of "$SYS"/"Password" in the settings file answer
// "-", however the file is named; the rest of the file, the key list included, stays readable.
TEST(SettingsPasswordTest, IsNeverSentToAClient) {
  ServerSetup setup{.settings = {{"Password", "hunter2"}}, .make_drive_c = false};
  RunningServer server(setup);
  ASSERT_TRUE(server.started());
  fs::create_directory(server.data().path() / "sub");
  fs::create_symlink("Morvalen.ini", server.data().path() / "link.ini");
  server.data().Write("mine.ini", "[$SYS]\nPassword=mine\n");
  auto client = server.Login("hunter2");
  ASSERT_EQ(client->Ask("A$SYS"), "+");
  for (const std::string path :
       {"C:\\Morvalen.ini", "c:/sub/../Morvalen.ini", "\\link.ini", "C:\\\\Morvalen.ini"}) {
    ASSERT_EQ(client->Ask("F" + path), "+") << path;
    ASSERT_EQ(client->Ask("KPassword"), "+");
    for (const char* command : {"S", "T", "V"}) {
      EXPECT_EQ(client->Ask(command), "-") << path << " " << command;
    }
    ASSERT_EQ(client->Ask("O2,3"), "+");
    EXPECT_EQ(client->Ask("V"), "-") << path;  // not a window of it either
    ASSERT_EQ(client->Ask("O"), "+");
    ASSERT_EQ(client->Ask("KTimeOut"), "+");
    EXPECT_EQ(client->Ask("S"), "+4") << path;  // written at start-up: u32:900
    ASSERT_EQ(client->Ask("K"), "+");           // the key list still names it
    const std::string keys = Unhex(client->Ask("V").substr(1));
    EXPECT_NE(keys.find(std::string("Password\0", 9)), std::string::npos) << path;
    EXPECT_EQ(keys.find("hunter2"), std::string::npos);
  }
  // The same item of a client's own file is its own business.
  ASSERT_EQ(client->Ask("FC:\\mine.ini"), "+");
  ASSERT_EQ(client->Ask("KPassword"), "+");
  EXPECT_EQ(client->Ask("V"), "+" + Hex("mine"));
}

// The TLS certificate and key may lie inside a drive: clients can neither read, write, rename
// nor remove them, nor put another file in their place. (An access log there stops the start.)
TEST(SettingNamedFilesTest, AreOutOfTheClientsReach) {
  TempDir files;
  TempDir logs;
  files.Write("cert.pem", "certificate\n");
  files.Write("keys/key.pem", "[k]\nk=secret\n");
  files.Write("other.ini", "[a]\nk=1\n");
  fs::create_symlink("keys/key.pem", files.path() / "key-link.ini");
  RunningServer server(
      ServerSetup{.settings = {{"DriveC", files.path().string()},
                               {"AccessLog", (logs.path() / "access.log").string()},
                               {"TlsCertificate", (files.path() / "cert.pem").string()},
                               {"TlsKey", (files.path() / "keys" / "key.pem").string()}}});
  ASSERT_TRUE(server.started());
  auto client = server.Login();
  for (const std::string path :
       {"C:\\cert.pem", "C:\\keys\\key.pem", "c:/KEYS/../keys/KEY.PEM", "C:\\key-link.ini"}) {
    EXPECT_EQ(client->Ask("F" + path), "-") << path;
    EXPECT_EQ(client->Ask("W31"), "-") << path;  // no file selected
    EXPECT_EQ(client->Ask("D"), "-") << path;
    EXPECT_EQ(client->Ask("A" + path), "+");
    EXPECT_EQ(client->Ask("RC:\\moved"), "-") << path;
    EXPECT_EQ(client->Ask("X" + path), "-") << path;
  }
  for (const std::string target : {"C:\\cert.pem", "C:\\keys\\key.pem"}) {
    EXPECT_EQ(client->Ask("AC:\\other.ini"), "+");
    EXPECT_EQ(client->Ask("R" + target), "-") << target;
  }
  EXPECT_EQ(client->Ask("AC:\\keys"), "+");  // the directory that holds the key
  EXPECT_EQ(client->Ask("RC:\\moved-keys"), "-");
  EXPECT_EQ(files.Read("cert.pem"), "certificate\n");
  EXPECT_EQ(files.Read("keys/key.pem"), "[k]\nk=secret\n");
  EXPECT_EQ(files.Read("other.ini"), "[a]\nk=1\n");
  // Other files beside them are served as before.
  EXPECT_EQ(client->Ask("FC:\\other.ini"), "+");
  EXPECT_EQ(client->Ask("Aa"), "+");
  EXPECT_EQ(client->Ask("Kk"), "+");
  EXPECT_EQ(client->Ask("V"), "+31");
}

}  // namespace
}  // namespace morvalen::testing
