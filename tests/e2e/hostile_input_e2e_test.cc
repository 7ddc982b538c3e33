// Hostile command lines of one shape: each must be refused on one reply line and leave every
// file as it was. Writes past the file-size limit, paths too long for their field, control bytes
// in names and in echoed text, read-only files, and temporary files a crash left behind.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every path below `dir` with the content of each file (or "<dir>").
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string key = fs::relative(entry.path(), dir).string();
    if (entry.is_directory()) {
      seen[key] = "<dir>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      seen[key] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return seen;
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    client_ = server_.Login();
  }
  std::string Ask(const std::string& command) { return client_->Ask(command); }
  void Write(const fs::path& relative, const std::string& text) {
    fs::create_directories((server_.drive() / relative).parent_path());
    std::ofstream(server_.drive() / relative, std::ios::binary) << text;
  }
  // The lines of L's reply after its "+", up to the empty line; "-" alone when it was refused.
  std::vector<std::string> List(const std::string& name) {
    std::vector<std::string> lines;
    EXPECT_TRUE(client_->Send("L" + name + "\n"));
    const std::optional<std::string> head = client_->ReadLine();
    if (head != "+\r\n") return {head ? head->substr(0, head->find('\r')) : "(none)"};
    for (int i = 0; i < 1000; ++i) {
      const std::optional<std::string> line = client_->ReadLine();
      if (!line || *line == "\r\n") break;
      lines.push_back(line->substr(0, line->size() - 2));
    }
    return lines;
  }

  RunningServer server_;
  std::unique_ptr<LoopbackClient> client_;
};

TEST_F(HostileInputTest, WritesThatWouldPassTheFileSizeLimitAreRefusedAtOnce) {
  Write("big.ini", "[other]\nkeep=1\n");
  const long memory_before = ResidentKiB(server_.process().pid());
  ASSERT_EQ(Ask("Fbig.ini"), "+");
  ASSERT_EQ(Ask("Aapp"), "+");
  ASSERT_EQ(Ask("Kkey"), "+");
  // A gap of 256 MiB (written as "\x00", four bytes each), and one of 4 GiB less 256 bytes.
  for (const char* window : {"O10000000", "OFFFFFF00", "O4000000,0"}) {
    ASSERT_EQ(Ask(window), "+");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("W01"), "-") << window;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2s) << window;
    std::cout << window << " W01 refused in "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
  }
  EXPECT_LT(ResidentKiB(server_.process().pid()) - memory_before, 32 * 1024);
  EXPECT_EQ(Snapshot(server_.drive()),
            (std::map<std::string, std::string>{{"big.ini", "[other]\nkeep=1\n"}}));
  // The file stays usable: a write that fits is done, and everything reads back.
  ASSERT_EQ(Ask("O0"), "+");
  EXPECT_EQ(Ask("W01"), "+");
  EXPECT_EQ(Ask("Fbig.ini"), "+");
  EXPECT_EQ(Ask("V"), "+01");
  EXPECT_EQ(Ask("D"), "+");
  EXPECT_EQ(Ask("Aother"), "+");
  EXPECT_EQ(Ask("Kkeep"), "+");
  EXPECT_EQ(Ask("V"), "+31");
}

TEST_F(HostileInputTest, PathsThatDoNotFitTheirFieldAreRefusedNeverCut) {
  // A directory whose path, with "bbb.ini", fills the 512-byte field exactly.
  const std::string dir = "C:/" + std::string(250, 'a') + "/" + std::string(250, 'c') + "/";
  ASSERT_EQ(dir.size(), 505u);
  const fs::path host_dir = fs::path(std::string(250, 'a')) / std::string(250, 'c');
  Write(host_dir / "bbb.ini", "[S]\nk=old\n");
  fs::create_directory(server_.drive() / host_dir / "sub7777");
  const auto before = Snapshot(server_.drive());
  struct Case {
    std::string command;  // each cut to 512 bytes would name something that exists or can be made
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"AS", "+"},
      {"Kk", "+"},
      {"F" + dir + "bbb.ini.new", "-"},
      {"W02", "-"},  // the selection of the refused F is never used
      {"D", "-"},
      {"C" + dir + "sub7777xyz", "-"},
      {"M" + dir + "new7777xyz", "-"},
      {"X" + dir + "bbb.ini.new", "-"},
      {"A" + dir + "bbb.ini.new", "+"},  // R's source, too long
      {"R" + dir + "moved", "-"},
      {"A" + dir + "bbb.ini", "+"},  // fits exactly; the R target is too long
      {"R" + dir + "zzzzzzz.new", "-"},
      // Joined with the working directory, the same paths pass the field too.
      {"C" + dir, "+"},
      {"Fbbb.ini.new", "-"},
      {"W02", "-"},
      {"Xbbb.ini.new", "-"},
      {"Mnew7777xyz", "-"},
      {"Csub7777xyz", "-"},
      {"Rzzzzzzz.new", "-"},
      {"Csub7777", "-"},  // 512 bytes: no room for the final separator
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.command), c.reply) << c.command.substr(0, 20);
  EXPECT_EQ(List(dir + "bbb.ini.new"), std::vector<std::string>{"-"});
  EXPECT_EQ(List("bbb.ini.new"), std::vector<std::string>{"-"});
  EXPECT_EQ(List("sub7777\\"), std::vector<std::string>{"-"});  // no room for the "*"
  EXPECT_EQ(Snapshot(server_.drive()), before);
  // A path that fits exactly is served.
  EXPECT_EQ(List("bbb.ini"), std::vector<std::string>{"bbb.ini"});
  EXPECT_EQ(Ask("F" + dir + "bbb.ini"), "+");
  EXPECT_EQ(Ask("AS"), "+");
  EXPECT_EQ(Ask("Kk"), "+");
  EXPECT_EQ(Ask("V"), "+" + Hex("old"));
}

TEST_F(HostileInputTest, EveryReplyIsOneLine) {
  auto anonymous = server_.Connect();
  struct Case {
    LoopbackClient* client;
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {anonymous.get(), "Z\r\n+\n", "-Not logged in ??+\r\n"},
      {anonymous.get(), "Z\r+\x01\x1F\x7F\x80\n", "-Not logged in ?+???\x80\r\n"},
      {client_.get(), "1\r\n+\r\n", "-Unknown command 1??+\r\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.client->Send(c.line));
    EXPECT_EQ(c.client->ReadLine(), c.reply);
    EXPECT_EQ(c.client->ReadLine(300ms), std::nullopt) << "a second reply line";
  }
}

TEST_F(HostileInputTest, NamesWithControlBytesAreNeverCreated) {
  Write("file.txt", "x");
  const auto before = Snapshot(server_.drive());
  // Several LFs in one segment are one line: "lf\nname" is one name.
  for (const std::string name :
       {"a\rb", "x\x01", "del\x7F", "\x1F", "tab\tname", "lf\nname", "cr\r\nlf.ini"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Ask("AC:\\file.txt"), "+");
    EXPECT_EQ(Ask("MC:\\" + name), "-");
    EXPECT_EQ(Ask("RC:\\" + name), "-");
    // F, and every INI command on its selection, creates nothing either.
    EXPECT_EQ(Ask("FC:\\" + name), "-");
    ASSERT_EQ(Ask("AS"), "+");
    ASSERT_EQ(Ask("Kk"), "+");
    for (const char* command : {"W31", "S", "T", "V", "D"}) EXPECT_EQ(Ask(command), "-") << command;
  }
  EXPECT_EQ(Snapshot(server_.drive()), before);
  ASSERT_EQ(Ask("AC:\\file.txt"), "+");
  EXPECT_EQ(Ask("RC:\\plain name"), "+");  // the same rename with a visible name
}

TEST_F(HostileInputTest, FilesTheirOwnerMayNotWriteAreNeitherWrittenNorDeleted) {
  // The server may run as root here: the owner's write bit decides, as it does for X.
  Write("ro.ini", "[S]\nk=1\n");
  fs::permissions(server_.drive() / "ro.ini",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(Ask("FC:\\ro.ini"), "+");
  ASSERT_EQ(Ask("AS"), "+");
  ASSERT_EQ(Ask("Kk"), "+");
  EXPECT_EQ(Ask("V"), "+31");
  EXPECT_EQ(Ask("W32"), "-");
  EXPECT_EQ(Ask("D"), "-");
  EXPECT_EQ(Ask("K"), "+");
  EXPECT_EQ(Ask("D"), "-");
  EXPECT_EQ(Ask("XC:\\ro.ini"), "-");
  EXPECT_EQ(Snapshot(server_.drive()),
            (std::map<std::string, std::string>{{"ro.ini", "[S]\nk=1\n"}}));
}

TEST_F(HostileInputTest, TemporaryFilesACrashLeftAreNeverListedAndGoAtTheNextWrite) {
  Write("f.ini", "[S]\nk=1\n");
  Write(".f.ini.0123456789abcdef.store-tmp", "[S]\nk=half");
  Write(".f.ini.store-tmp", "left by an earlier version");
  Write(".g.ini.0123456789abcdef.store-tmp", "no file of that name");
  std::vector<std::string> listed = List("C:\\");
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"../", "f.ini"}));
  EXPECT_EQ(List("C:\\.f.ini.store-tmp"), std::vector<std::string>{});
  EXPECT_EQ(List("C:\\*.store-tmp"), std::vector<std::string>{});
  ASSERT_EQ(Ask("FC:\\f.ini"), "+");
  ASSERT_EQ(Ask("AS"), "+");
  ASSERT_EQ(Ask("Kk"), "+");
  EXPECT_EQ(Ask("W32"), "+");
  EXPECT_FALSE(fs::exists(server_.drive() / ".f.ini.0123456789abcdef.store-tmp"));
  EXPECT_FALSE(fs::exists(server_.drive() / ".f.ini.store-tmp"));
  EXPECT_TRUE(fs::exists(server_.drive() / ".g.ini.0123456789abcdef.store-tmp"));
}

TEST_F(HostileInputTest, NothingAClientCreatesStopsAWrite) {
  // What a client can make under the names a write might use: directories (which no removal of
  // a file takes away), empty or not, and files.
  Write("v3.ini", "[S]\nk=1\n");
  const std::string blockers[] = {"MC:/.v3.ini.store-tmp", "MC:/.v3.ini.0000000000000000.store-tmp",
                                  "MC:/.v3.ini.store-tmp/inner"};
  for (const std::string& command : blockers) ASSERT_EQ(Ask(command), "+") << command;
  ASSERT_EQ(Ask("FC:/v3.ini"), "+");
  ASSERT_EQ(Ask("AS"), "+");
  ASSERT_EQ(Ask("Kk"), "+");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask("W3" + std::to_string(i)), "+") << i;
  ASSERT_EQ(Ask("Kgone"), "+");
  EXPECT_EQ(Ask("W00"), "+");
  EXPECT_EQ(Ask("D"), "+");
  EXPECT_EQ(Ask("Kk"), "+");
  EXPECT_EQ(Ask("V"), "+32");
  EXPECT_TRUE(fs::is_directory(server_.drive() / ".v3.ini.store-tmp" / "inner"));
}

}  // namespace
}  // namespace morvalen::testing
