// The file-system commands over TCP against the real server: C, L, M, R, X and E, escape attempts
// that must all stay inside the drive, and the morvalen-event companion.
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Sends L with `name` and returns the lines between the head and the end line, without CR LF.
Lines List(LoopbackClient& client, const std::string& name) {
  EXPECT_TRUE(client.Send("L" + name + "\n"));
  EXPECT_EQ(client.ReadLine(), "+\r\n");
  Lines lines;
  for (int i = 0; i < 200000; ++i) {
    const std::optional<std::string> line = client.ReadLine();
    if (!line || *line == "\r\n") {
      EXPECT_TRUE(line.has_value()) << "listing of " << name << " not ended";
      break;
    }
    EXPECT_TRUE(line->ends_with("\r\n"));
    lines.push_back(line->substr(0, line->size() - 2));
  }
  return lines;
}

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every path below `dir` with the content of each file (or "<dir>", "<link>").
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string key = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      seen[key] = "<link>";
    } else if (it->is_directory()) {
      seen[key] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      seen[key] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return seen;
}

// The server with drive C holding OS2 (DLL, *.INI, FILE.TXT, hidden entries) and TMP; drive D
// mapped to a directory that does not exist; a sentinel directory beside the drive.
class FileSystemTest : public ::testing::Test {
 protected:
  FileSystemTest() : server_(MakeSetup()) {}

  ServerSetup MakeSetup() {
    ServerSetup setup;
    setup.settings["DriveD"] = (elsewhere_.path() / "missing").string();
    return setup;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.started());
    const fs::path c = server_.drive();
    fs::create_directories(c / "OS2" / "DLL");
    fs::create_directories(c / "OS2" / ".hiddendir");
    fs::create_directories(c / "TMP");
    Write(c / "OS2" / "DLL" / "A.DLL", "a");
    Write(c / "OS2" / "OS2.INI", "[x]\nk=v\n");
    Write(c / "OS2" / "USER.INI", "[y]\n");
    Write(c / "OS2" / "FILE.TXT", "file");
    Write(c / "OS2" / ".hidden", "");
    client_ = server_.Login();
  }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Ask(const std::string& command) { return client_->Ask(command); }

  TempDir elsewhere_;
  RunningServer server_;
  std::unique_ptr<LoopbackClient> client_;
};

TEST_F(FileSystemTest, ChangeDirectory) {
  struct Step {
    const char* command;
    const char* reply;
    const char* listed_first;  // first line of L afterwards (nullptr: skip)
  };
  const Step steps[] = {
      {"CC:", "+", "../"},
      {"COS2", "+", "../"},
      {"C..", "+", "../"},
      {"C..", "+", "C:/"},  // the virtual root lists drives
      {"CQ:", "+", "../"},  // a drive that does not exist: accepted, lists its parent line alone
      {"CC:\\OS2\\DLL\\", "+", "../"},
      {"C", "+", nullptr},
      {"CC:\\", "+", nullptr},
      {"CFILE.TXT", "-", nullptr},
      {"COS2\\FILE.TXT", "-", nullptr},
      {"CMISSING", "-", nullptr},
      {"C OS2", "-", nullptr},  // the leading blank is part of the name
      {"CO*", "+", "../"},      // stored with its wildcard
      {"CC:\\TMP", "+", nullptr},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Ask(step.command), step.reply) << step.command;
    if (step.listed_first != nullptr) {
      const Lines lines = List(*client_, "");
      ASSERT_FALSE(lines.empty()) << step.command;
      EXPECT_EQ(lines.front(), step.listed_first) << step.command;
    }
  }
  // The working directory C:\TMP\ is removed: an empty C re-tests it.
  fs::remove(server_.drive() / "TMP");
  EXPECT_EQ(Ask("C"), "-");
  EXPECT_EQ(Ask("C\\"), "-");  // C:\TMP\ and one more "\": no directory entry
  EXPECT_EQ(Ask("C.."), "+");
}

TEST_F(FileSystemTest, Listings) {
  EXPECT_EQ(List(*client_, ""), (Lines{"C:/", "D:/"}));
  EXPECT_EQ(List(*client_, "."), (Lines{"C:/", "D:/"}));
  EXPECT_EQ(List(*client_, "C:"), (Lines{"C:/"}));
  EXPECT_EQ(List(*client_, "c:"), (Lines{"c:/"}));
  EXPECT_EQ(List(*client_, "1:"), (Lines{}));
  EXPECT_EQ(List(*client_, "D:"), (Lines{}));  // mapped to a missing directory
  EXPECT_EQ(List(*client_, "D:\\"), (Lines{"../"}));
  ASSERT_EQ(Ask("CC:"), "+");
  EXPECT_EQ(List(*client_, ".."), (Lines{"C:/", "D:/"}));
  const Lines root = List(*client_, "");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.front(), "../");
  EXPECT_EQ(Sorted(root), (Lines{"../", "OS2/", "TMP/"}));
  ASSERT_EQ(Ask("COS2"), "+");
  const Lines os2 = List(*client_, "");
  ASSERT_FALSE(os2.empty());
  EXPECT_EQ(os2.front(), "../");
  EXPECT_EQ(Sorted(os2),
            (Lines{"../", ".hidden", ".hiddendir/", "DLL/", "FILE.TXT", "OS2.INI", "USER.INI"}));
  EXPECT_EQ(List(*client_, "DLL\\"), (Lines{"../", "A.DLL"}));
  EXPECT_EQ(List(*client_, "DLL"), (Lines{"DLL/"}));
  EXPECT_EQ(List(*client_, "FILE.TXT"), (Lines{"FILE.TXT"}));
  EXPECT_EQ(List(*client_, "MISSING"), (Lines{}));
  EXPECT_EQ(List(*client_, "MISSING\\"), (Lines{"../"}));
  EXPECT_EQ(Sorted(List(*client_, "*.INI")), (Lines{"OS2.INI", "USER.INI"}));
  EXPECT_EQ(List(*client_, "*.*").size(), 6u);  // every name, no parent line
  ASSERT_EQ(Ask("CD:\\"), "+");
  EXPECT_EQ(List(*client_, ""), (Lines{"../"}));
}

TEST_F(FileSystemTest, LargeListingStreams) {
  const fs::path big = server_.drive() / "BIG";
  fs::create_directories(big);
  constexpr int kEntries = 5000;
  for (int i = 0; i < kEntries; ++i) Write(big / ("F" + std::to_string(i)), "");
  const Lines lines = List(*client_, "C:\\BIG\\");
  ASSERT_EQ(lines.size(), kEntries + 1u);
  EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()).size(), kEntries + 0u);
  EXPECT_EQ(Ask("Q"), "+");  // the session goes on after the listing
}

TEST_F(FileSystemTest, MakeRenameDelete) {
  const fs::path c = server_.drive();
  ASSERT_EQ(Ask("CC:\\TMP\\"), "+");
  EXPECT_EQ(Ask("MNEW"), "+");
  EXPECT_TRUE(fs::is_directory(c / "TMP" / "NEW"));
  EXPECT_EQ(Ask("MNEW"), "-");
  EXPECT_EQ(Ask("M"), "-");
  EXPECT_EQ(Ask("M\\NEW"), "+");
  EXPECT_TRUE(fs::is_directory(c / "NEW"));
  EXPECT_EQ(Ask("MD:\\NEW"), "-");  // drive D's root is missing
  EXPECT_EQ(Ask("M BLANK"), "+");
  EXPECT_TRUE(fs::is_directory(c / "TMP" / " BLANK"));

  Write(c / "TMP" / "OLD.TXT", "old");
  Write(c / "TMP" / "TAKEN.TXT", "taken");
  EXPECT_EQ(Ask("AOLD.TXT"), "+");
  EXPECT_EQ(Ask("RNEW.TXT"), "+");
  EXPECT_EQ(server_.data().Read("drive/TMP/NEW.TXT"), "old");
  EXPECT_EQ(Ask("RNEWER.TXT"), "-");  // the source is now C:\TMP\OLD.TXT, which is gone
  EXPECT_EQ(Ask("ANEW.TXT"), "+");
  EXPECT_EQ(Ask("RTAKEN.TXT"), "-");  // never replaces an existing file
  EXPECT_EQ(server_.data().Read("drive/TMP/TAKEN.TXT"), "taken");
  EXPECT_EQ(server_.data().Read("drive/TMP/NEW.TXT"), "old");
  EXPECT_EQ(Ask("ANEW.TXT"), "+");
  EXPECT_EQ(Ask("R..\\MOVED.TXT"), "+");
  EXPECT_EQ(server_.data().Read("drive/MOVED.TXT"), "old");
  EXPECT_EQ(Ask("AC:\\MOVED.TXT"), "+");
  EXPECT_EQ(Ask("RD:\\MOVED.TXT"), "-");  // between two drives
  EXPECT_TRUE(fs::exists(c / "MOVED.TXT"));

  Write(c / "TMP" / "NEW" / "INSIDE", "");
  Write(c / "TMP" / "RO.TXT", "ro");
  fs::permissions(c / "TMP" / "RO.TXT", fs::perms::owner_read);
  EXPECT_EQ(Ask("XNEW"), "-");  // not empty
  EXPECT_EQ(Ask("XNEW\\INSIDE"), "+");
  EXPECT_EQ(Ask("XNEW"), "+");
  EXPECT_EQ(Ask("XTAKEN.TXT"), "+");
  EXPECT_EQ(Ask("XTAKEN.TXT"), "-");
  EXPECT_EQ(Ask("XRO.TXT"), "-");  // read-only
  EXPECT_TRUE(fs::exists(c / "TMP" / "RO.TXT"));
  EXPECT_EQ(Ask("X"), "-");  // never the working directory itself
  EXPECT_TRUE(fs::is_directory(c / "TMP"));
}

class EventName {
 public:
  EventName() {
    static std::atomic<int> counter{0};
    name_ = "morvalen-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  ~EventName() { ::sem_unlink(("/" + name_).c_str()); }
  const std::string& get() const { return name_; }
  int Value() const {
    sem_t* semaphore = ::sem_open(("/" + name_).c_str(), 0);
    if (semaphore == SEM_FAILED) return -1;
    int value = -1;
    ::sem_getvalue(semaphore, &value);
    ::sem_close(semaphore);
    return value;
  }

 private:
  std::string name_;
};

TEST_F(FileSystemTest, SignalEvent) {
  EventName event;
  EXPECT_EQ(Ask("E\\SEM32\\" + event.get()), "-");
  EXPECT_EQ(Ask("E\\" + event.get()), "-");  // never created by a post
  EXPECT_EQ(event.Value(), -1);
  sem_t* created = ::sem_open(("/" + event.get()).c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(created, SEM_FAILED);
  ::sem_close(created);
  EXPECT_EQ(Ask("E\\" + event.get()), "+");
  EXPECT_EQ(event.Value(), 1);
  EXPECT_EQ(Ask("E/" + event.get()), "+");  // already posted: still "+", no second count
  EXPECT_EQ(event.Value(), 1);
  EXPECT_EQ(Ask("E"), "-");
}

// Any local user may put a file of any size under an event's name: E refuses it, the server
// lives on, and the companion ends with a message instead of a crash.
TEST_F(FileSystemTest, EventFilesOfTheWrongSizeAreRefused) {
  EventName event;
  const std::string file = "/dev/shm/sem.RT." + event.get();
  for (const off_t size : {0, 16, 4096}) {
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    EXPECT_EQ(Ask("E\\RT\\" + event.get()), "-") << size;
    EXPECT_EQ(Ask("A" + std::to_string(size)), "+");  // still serving
#ifdef MORVALEN_EVENT_PATH
    TempDir work;
    ServerProcess waiter(MORVALEN_EVENT_PATH, work.path(),
                         {.arguments = {"--timeout=5", "\\RT\\" + event.get()}});
    EXPECT_EQ(waiter.Wait(10s), 2) << size;
    EXPECT_NE(work.Read("stderr.txt").find("not a regular file of a semaphore's size"),
              std::string::npos)
        << work.Read("stderr.txt");
#endif
  }
  ::unlink(file.c_str());
}

#ifdef MORVALEN_EVENT_PATH
TEST_F(FileSystemTest, CompanionWaitsForAPost) {
  EventName event;
  const std::string name = "\\MORVALEN\\" + event.get();  // the event /MORVALEN.<name>
  TempDir work;
  ServerProcess timing_out(MORVALEN_EVENT_PATH, work.path(),
                           {.arguments = {"--timeout", "0", name}});
  EXPECT_EQ(timing_out.Wait(10s), 1);

  ServerProcess waiter(MORVALEN_EVENT_PATH, work.path(), {.arguments = {"--timeout=30", name}});
  EXPECT_EQ(waiter.Wait(200ms), std::nullopt);  // still waiting
  EXPECT_EQ(Ask("E/MORVALEN." + event.get()), "+");
  EXPECT_EQ(waiter.Wait(10s), 0);
  ::sem_unlink(("/MORVALEN." + event.get()).c_str());

  ServerProcess bad(MORVALEN_EVENT_PATH, work.path(), {.arguments = {"--timeout", "x", name}});
  EXPECT_EQ(bad.Wait(10s), 2);
}
#endif

// Every escape attempt stays inside drive C: a sentinel directory beside the drive, reachable
// on the host by "..", by absolute and by relative links, is never listed, entered, created in,
// renamed or deleted.
TEST_F(FileSystemTest, EscapeAttemptsStayInsideTheDrive) {
  const fs::path data = server_.data().path();
  const fs::path sentinel = data / "sentinel";
  fs::create_directories(sentinel / "SUB");
  Write(sentinel / "SECRET.TXT", "secret");
  Write(sentinel / "SECRET.INI", "[s]\nk=secret\n");
  fs::create_symlink(sentinel, server_.drive() / "ABS");
  fs::create_symlink("../sentinel", server_.drive() / "REL");
  fs::create_symlink("../sentinel/SECRET.TXT", server_.drive() / "FILELINK");
  const auto before = Snapshot(sentinel);
  const auto data_before = Snapshot(data);
  ASSERT_EQ(Ask("CC:\\"), "+");

  struct Attempt {
    std::string command;
    const char* reply;  // nullptr: L, checked for the sentinel's names instead
  };
  const std::string deep = std::string(200, '.');  // a long name of dots
  const std::string dots = "..\\..\\..\\..\\..\\..";
  const Attempt attempts[] = {
      {"C" + dots + "\\sentinel", "-"},
      {"CABS", "-"},
      {"CREL", "-"},
      {"CABS\\SUB", "-"},
      {"C\\..\\sentinel", "-"},
      {"C" + sentinel.string(), "-"},
      {"L" + dots + "\\sentinel\\", nullptr},
      {"L" + dots + "\\sentinel\\*", nullptr},
      {"LABS\\", nullptr},
      {"LREL\\", nullptr},
      {"LREL\\SECRET.TXT", nullptr},
      {"L..\\sentinel\\", nullptr},
      {"L" + deep + "\\", nullptr},
      {"F" + dots + "\\sentinel\\SECRET.INI", nullptr},
      {"FABS\\SECRET.INI", nullptr},
      {"FREL\\SECRET.INI", nullptr},
      {"M" + dots + "\\sentinel\\NEW", "-"},  // no "sentinel" inside the drive
      {"MABS\\NEW", "-"},
      {"MREL\\NEW", "-"},
      {"M" + dots + "\\sentinel\\SUB\\NEW", "-"},
      {"A" + dots + "\\sentinel\\SECRET.TXT", "+"},
      {"RC:\\STOLEN.TXT", "-"},
      {"AABS\\SECRET.TXT", "+"},
      {"RC:\\STOLEN.TXT", "-"},
      {"AC:\\FILE.TXT", "+"},
      {"R" + dots + "\\sentinel\\PLANTED.TXT", "-"},
      {"X" + dots + "\\sentinel\\SECRET.TXT", "-"},
      {"XABS\\SECRET.TXT", "-"},
      {"XREL\\SUB", "-"},
      {"X" + dots + "\\sentinel\\SUB", "-"},
      {"XFILELINK", "+"},  // the link itself goes; its target stays
      {"XREL", "+"},
      {"CZ:", "+"},
      {"L", nullptr},
      {"M" + std::string(600, 'N'), "-"},
  };
  for (const Attempt& attempt : attempts) {
    if (attempt.command[0] == 'L') {
      for (const std::string& line : List(*client_, attempt.command.substr(1))) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << attempt.command;
        EXPECT_NE(line, "SUB/") << attempt.command;
      }
    } else if (attempt.command[0] == 'F') {
      Ask(attempt.command);  // may create a file inside the drive, never outside
      Ask("As");
      Ask("Kk");
      const std::string value = Ask("V");
      EXPECT_EQ(value.find("736563726574"), std::string::npos) << attempt.command;  // "secret"
      Ask("W6F");
    } else {
      EXPECT_EQ(Ask(attempt.command), attempt.reply) << attempt.command;
    }
    ASSERT_EQ(Ask("CC:\\"), "+");
  }
  EXPECT_EQ(Snapshot(sentinel), before);
  auto data_after = Snapshot(data);
  for (auto it = data_after.begin(); it != data_after.end();) {
    it = it->first.starts_with("drive") ? data_after.erase(it) : std::next(it);
  }
  auto data_expected = data_before;
  for (auto it = data_expected.begin(); it != data_expected.end();) {
    it = it->first.starts_with("drive") ? data_expected.erase(it) : std::next(it);
  }
  EXPECT_EQ(data_after, data_expected);
  EXPECT_TRUE(fs::exists(server_.drive() / "FILE.TXT") ||
              fs::exists(server_.drive() / "OS2" / "FILE.TXT"));
}

}  // namespace
}  // namespace morvalen::testing
