/*
 * Checks drive and directory listings, the entry search beneath them and the change of working
 * directory, all against a small real tree. Listing tests go through a helper that runs the whole
 * command on an in-memory channel, verifies the opening and closing replies and returns the lines
 * between them. The search and the directory change are mostly called directly, because their
 * fields and results do not show in a listing.
 */
#include "fscmd/listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fscmd/change_directory.h"
#include "platform/testing/memory_channel.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;

// Drive C holds OS2 (DLL, OS2.INI, FILE.TXT, .hidden) and a file whose name has a line break;
// drive D is mapped to a directory that does not exist.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.Write("drive/OS2/DLL/A.DLL", "a");
    temp_.Write("drive/OS2/OS2.INI", "[x]\n");
    temp_.Write("drive/OS2/USER.INI", "[y]\n");
    temp_.Write("drive/OS2/FILE.TXT", "12345");
    temp_.Write("drive/OS2/.hidden", "");
    temp_.Write("drive/OS2/bad\r\nname", "");
    temp_.Write("drive/OUT.TXT", "");
    fs::create_directories(temp_.path() / "drive" / "OS2" / ".hiddendir");
    context_ = std::make_unique<testing::TestContext>(testing::TestContext::Drives{
        {'C', (temp_.path() / "drive").string()}, {'D', (temp_.path() / "missing").string()}});
  }
  const CommandContext& context() const { return *context_; }

  // The lines L sends between its head and its end line, without CR LF; checks the frame.
  std::vector<std::string> List(std::string_view workingDir, std::string_view name) {
    platform::MemoryChannel channel;
    Session session(channel, context());
    session.workingDir.Assign(workingDir);
    ListCommand(session, name);
    const auto& sends = channel.sends();
    EXPECT_GE(sends.size(), 2u);
    // EXPECT_GE does not stop the helper, and ASSERT_GE cannot be used in a function that returns
    // a value, so this return keeps front() and back() off an empty vector.
    if (sends.size() < 2) return {};
    EXPECT_EQ(sends.front(), "+\r\n");
    EXPECT_EQ(sends.back(), "\r\n");
    EXPECT_EQ(session.workingDir, workingDir);
    std::vector<std::string> lines;
    // Skips the head and the end reply. An empty listing leaves nothing between them, because a
    // batch without bytes sends nothing.
    for (std::size_t i = 1; i + 1 < sends.size(); ++i) {
      EXPECT_TRUE(sends[i].ends_with("\r\n")) << sends[i];  // whole lines in every send
      // One send may carry many lines. For "../\r\nA.DLL\r\n" the ends found are 3 and 10, the
      // next starts 5 and 12, and the search from 12 finds no more.
      for (std::size_t start = 0, end; (end = sends[i].find("\r\n", start)) != std::string::npos;
           start = end + 2) {
        lines.push_back(sends[i].substr(start, end - start));
      }
    }
    return lines;
  }

  // Entries come in whatever order the directory search yields, so listings of several entries are
  // compared sorted.
  static std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  platform::testing::TempDir temp_;
  std::unique_ptr<testing::TestContext> context_;
};

using Lines = std::vector<std::string>;

// Drive D appears although its directory is missing: this listing asks only whether a letter is
// mapped and never opens the root.
TEST_F(ListingTest, DrivesAtTheVirtualRoot) {
  EXPECT_EQ(List("\\", ""), (Lines{"C:/", "D:/"}));
  EXPECT_EQ(List("\\", "."), (Lines{"C:/", "D:/"}));
  EXPECT_EQ(List("C:\\", ".."), (Lines{"C:/", "D:/"}));
  EXPECT_EQ(List("\\", ".."), (Lines{"C:/", "D:/"}));  // ".." at the virtual root stays there
}

TEST_F(ListingTest, Directories) {
  const Lines os2 = {"../", ".hidden", ".hiddendir/", "DLL/", "FILE.TXT", "OS2.INI", "USER.INI"};
  Lines listed = List("C:\\OS2\\", "");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "../");  // the parent line comes first
  EXPECT_EQ(Sorted(listed), os2);    // the name with CR LF is left out
  EXPECT_EQ(List("C:\\OS2\\", "DLL\\"), (Lines{"../", "A.DLL"}));
  // Without the trailing separator the name is matched as an entry of OS2, so the directory itself
  // is listed and not its contents.
  EXPECT_EQ(List("C:\\OS2\\", "DLL"), (Lines{"DLL/"}));
  EXPECT_EQ(List("C:\\OS2\\", "FILE.TXT"), (Lines{"FILE.TXT"}));
  EXPECT_EQ(List("C:\\OS2\\", "NOTHERE"), (Lines{}));
  EXPECT_EQ(Sorted(List("C:\\OS2\\", "*.INI")), (Lines{"OS2.INI", "USER.INI"}));
  EXPECT_EQ(List("C:\\OS2\\", "*.XYZ"), (Lines{}));
  EXPECT_EQ(Sorted(List("C:\\", "")), (Lines{"../", "OS2/", "OUT.TXT"}));
  // The parent line is queued before the search starts, so a missing directory still yields "../".
  EXPECT_EQ(List("C:\\", "NOTHERE\\"), (Lines{"../"}));
  // The lone separator is stripped and put back after the base, giving "\\". With two characters
  // that no longer counts as the virtual root, so a directory is listed and not the drives.
  EXPECT_EQ(Sorted(List("\\", "\\")), (Lines{"../", "OS2/", "OUT.TXT"}));  // current drive
}

TEST_F(ListingTest, DriveProbesAndMissingDrives) {
  EXPECT_EQ(List("\\", "C:"), (Lines{"C:/"}));
  // The letter is raised to upper case only for the drive lookup; the reply keeps it as the client
  // wrote it.
  EXPECT_EQ(List("C:\\OS2\\", "c:"), (Lines{"c:/"}));
  EXPECT_EQ(List("\\", "1:"), (Lines{}));
  EXPECT_EQ(List("\\", "D:"), (Lines{}));  // mapped, but its root cannot be opened
  EXPECT_EQ(List("\\", "Q:"), (Lines{}));
  EXPECT_EQ(List("Q:\\", ""), (Lines{"../"}));
  EXPECT_EQ(List("D:\\", ""), (Lines{"../"}));
}

TEST_F(ListingTest, EntryFields) {
  fs::permissions(temp_.path() / "drive/OS2/FILE.TXT", fs::perms::owner_read);
  DirEntry entry;
  ASSERT_TRUE(FindFirstEntry(context(), "C:\\OS2\\FILE.TXT", false, entry));
  EXPECT_EQ(entry.name, "FILE.TXT");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(entry.attributes, kFileReadOnly);
  EXPECT_GE(entry.writeDate >> 9, 44);  // written after 2024
  EXPECT_FALSE(FindNextEntry(entry));
  EndSearch(entry);
  ASSERT_TRUE(FindFirstEntry(context(), "c:\\OS2\\D*", false, entry));
  EXPECT_EQ(entry.name, "DLL");
  EXPECT_EQ(entry.attributes, kFileDirectory);
  EXPECT_EQ(entry.size, 0u);
  EndSearch(entry);
  // With the third argument true a plain file does not match, though the same path was found above
  // with false.
  EXPECT_FALSE(FindFirstEntry(context(), "C:\\OS2\\FILE.TXT", true, entry));
  // A path ending with a separator matches no entry, which is why ListDirectory appends "*" to it
  // before searching.
  EXPECT_FALSE(FindFirstEntry(context(), "C:\\OS2\\", false, entry));
  EXPECT_TRUE(IsDirectory(context(), "C:\\OS2"));
  EXPECT_FALSE(IsDirectory(context(), "C:\\OS2\\FILE.TXT"));
  EXPECT_TRUE(IsDirectory(context(), "C:\\OS2\\D*"));
}

TEST_F(ListingTest, ChangeDirectory) {
  struct Case {
    const char* from;
    const char* name;
    bool ok;
    const char* to;
  };
  // Whenever a change is refused, `to` equals `from`: the working directory must stay as it was.
  // An accepted one is stored as resolved text with a trailing "\", neither normalised nor
  // expanded, so "O*" passes because it matches OS2 but is kept as "C:\O*\". An empty name is
  // tested too, hence the refusal in "C:\GONE\".
  const Case cases[] = {
      {"\\", "C:", true, "C:\\"},
      {"\\", "Q:", true, "Q:\\"},  // no test for a bare designator
      {"C:\\", "OS2", true, "C:\\OS2\\"},
      {"C:\\", "OUT.TXT", false, "C:\\"},
      {"C:\\", "MISSING", false, "C:\\"},
      {"C:\\OS2\\", "..", true, "C:\\"},
      {"C:\\", "..", true, "\\"},
      {"\\", "..", true, "\\"},
      {"C:\\OS2\\", "", true, "C:\\OS2\\"},
      {"C:\\GONE\\", "", false, "C:\\GONE\\"},
      {"C:\\OS2\\", "C:\\OS2\\DLL\\", true, "C:\\OS2\\DLL\\"},
      {"C:\\", "O*", true, "C:\\O*\\"},
      {"C:\\", "X*", false, "C:\\"},
      {"C:\\", " OS2", false, "C:\\"},  // the blank is part of the name
      {"C:\\OS2\\", "DLL\\..\\..\\..", true, "C:\\OS2\\DLL\\..\\..\\..\\"},
      {"\\", "OS2", true, "\\OS2\\"},  // the current drive
  };
  for (const Case& c : cases) {
    Field workingDir(c.from);
    Field name(c.name);
    EXPECT_EQ(ChangeDirectory(context(), workingDir, name), c.ok) << c.from << " " << c.name;
    EXPECT_EQ(workingDir, c.to) << c.from << " " << c.name;
  }
}

TEST_F(ListingTest, ChangeDirectoryCommandReplies) {
  platform::MemoryChannel channel;
  Session session(channel, context());
  ChangeDirectoryCommand(session, "C:");
  ChangeDirectoryCommand(session, "NOPE");
  EXPECT_EQ(channel.sends(), (Lines{"+\r\n", "-\r\n"}));
  // The refused "NOPE" leaves the directory set by the first command in place.
  EXPECT_EQ(session.workingDir, "C:\\");
}

}  // namespace
}  // namespace morvalen
