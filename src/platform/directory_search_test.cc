/*
 * Checks name matching, FAT time packing, directory searches, entry status and changes to single
 * entries. The first two are pure functions tested with plain values; the rest run on a temporary
 * drive whose links point both inside and outside it. Searches and StatBelow start from an opened
 * ConfinedRoot, whereas the entry changes take locations found through a DriveMap. Failing calls
 * come from a FileOps double, so error paths need no damaged file system.
 */
#include "platform/directory_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/drive_map.h"
#include "platform/entry_changes.h"
#include "platform/testing/failing_file_ops.h"
#include "platform/testing/temp_dir.h"

namespace morvalen::platform {
namespace {

namespace fs = std::filesystem;

TEST(NameMatchesTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "*.*" is a case of its own: matched as an ordinary pattern it would require a dot and miss
  // README.
  const Case cases[] = {
      {"*", "a", true},
      {"*", ".hidden", true},
      {"*.*", "README", true},  // every name, as clients expect
      {"*.*", ".profile", true},
      {"*.INI", "OS2.INI", true},
      {"*.INI", "os2.ini", false},  // case-sensitive
      {"*.INI", "OS2.INI.bak", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"A?C", "ABC", true},
      {"[a]*", "[a]x", true},  // brackets stand for themselves
      {"[a]*", "ax", false},
      {"x*", "y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
  EXPECT_TRUE(HasWildcards("a*"));
  EXPECT_TRUE(HasWildcards("a?"));
  // A bracket is an ordinary byte in these patterns, so it does not count as a wildcard.
  EXPECT_FALSE(HasWildcards("a[1]"));
}

TEST(PackFatDateTimeTest, PacksAndClamps) {
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old_tz only
  // tells whether the variable was set at all.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  std::uint16_t date = 0, time = 0;
  // The zone is fixed above because packing uses local time. The year is stored as 2024 - 1980 =
  // 44, and 31 seconds are halved to 15, so the odd second is lost.
  PackFatDateTime(1709214331, date, time);  // 2024-02-29 13:45:31
  EXPECT_EQ(date, (44 << 9) | (2 << 5) | 29);
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
  PackFatDateTime(0, date, time);  // 1970: before the format's epoch
  EXPECT_EQ(date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(time, 0);
  // 2^40 seconds is more than 34,000 years, far beyond the 127 years that the seven-bit year field
  // can add to 1980.
  PackFatDateTime(std::int64_t{1} << 40, date, time);  // far future
  EXPECT_EQ(date, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);
  // An unset TZ and an empty one are different states, so each is restored in its own way.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

class DirectorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = temp_.path() / "drive";
    outside_ = temp_.path() / "outside";
    fs::create_directories(drive_ / "sub");
    fs::create_directories(outside_ / "secret");
    temp_.Write("drive/a.txt", "abc");
    temp_.Write("drive/B.INI", "[x]\n");
    temp_.Write("drive/.hidden", "");
    temp_.Write("drive/readonly", "r");
    fs::permissions(drive_ / "readonly", fs::perms::owner_read);
    temp_.Write("outside/secret.txt", "do not list");
    fs::create_symlink("sub", drive_ / "rel-link");        // inside: a directory
    fs::create_symlink("/sub", drive_ / "abs-link");       // root-relative: inside
    // An absolute target is looked up from the drive root, where no such path exists. For up-link,
    // ".." stays at the root and leads to `outside` in the drive, which does not exist either.
    fs::create_symlink(outside_, drive_ / "host-link");    // would leave: stays inside
    fs::create_symlink("../outside", drive_ / "up-link");  // would leave: stays inside
    fs::create_symlink("missing", drive_ / "dangling");
    ASSERT_EQ(files_.OpenRoot(drive_.string(), root_), 0);
  }

  // Collects by name because the file system's order is not fixed. The limit of 100 ends the loop
  // even if Next never reported the end, and after a failed Open the map is simply empty.
  std::map<std::string, EntryStatus> Search(std::string_view dir, std::string_view pattern,
                                            bool directories_only = false) {
    std::map<std::string, EntryStatus> found;
    DirectorySearch search;
    EXPECT_EQ(search.Open(root_, dir, pattern, directories_only), 0);
    std::string name;
    EntryStatus status;
    for (int i = 0; i < 100 && search.Next(name, status); ++i) found[name] = status;
    return found;
  }

  // Declared first and so destroyed last: the tree outlives the descriptor held by root_.
  testing::TempDir temp_;
  fs::path drive_, outside_;
  ConfinedFiles files_;
  ConfinedRoot root_;
};

TEST_F(DirectorySearchTest, ListsMatchesWithStatus) {
  // An empty path is converted to ".", the root itself.
  const auto all = Search("", "*");
  std::set<std::string> names;
  for (const auto& [name, status] : all) names.insert(name);
  EXPECT_EQ(names,
            (std::set<std::string>{"a.txt", "B.INI", ".hidden", "readonly", "sub", "rel-link",
                                   "abs-link", "host-link", "up-link", "dangling"}));
  EXPECT_EQ(all.at("a.txt").size, 3u);
  EXPECT_FALSE(all.at("a.txt").directory);
  EXPECT_TRUE(all.at("readonly").read_only);
  EXPECT_FALSE(all.at("a.txt").read_only);
  EXPECT_TRUE(all.at("sub").directory);
  EXPECT_TRUE(all.at("rel-link").directory);
  // The link flag describes the entry itself, while the other fields come from what it reaches, so
  // both can be true at once.
  EXPECT_TRUE(all.at("rel-link").link);
  EXPECT_TRUE(all.at("abs-link").directory);
  // Links that point out of the drive reach nothing inside it: they are only links.
  EXPECT_FALSE(all.at("host-link").directory);
  EXPECT_FALSE(all.at("up-link").directory);
  EXPECT_FALSE(all.at("dangling").directory);
  // When following the link fails, the status taken without following it is used, so the entry is
  // still listed.
  EXPECT_TRUE(all.at("dangling").link);

  EXPECT_EQ(Search("\\", "*.INI").size(), 1u);
  EXPECT_EQ(Search("/", "*", true).size(), 3u);  // sub, rel-link, abs-link
}

TEST_F(DirectorySearchTest, ParentOfTheRootIsTheRoot) {
  EXPECT_TRUE(Search("..\\..", "*").contains("a.txt"));
  // `outside` is the drive's sibling and would be listed if ".." had climbed out of the root.
  EXPECT_FALSE(Search("..\\..", "*").contains("outside"));
  // The link's target is looked for inside the drive, where there is none.
  EXPECT_EQ(DirectorySearch().Open(root_, "host-link", "*", false), ENOENT);
}

TEST_F(DirectorySearchTest, StatBelowStaysInside) {
  EntryStatus status;
  EXPECT_EQ(StatBelow(SystemFileOps(), root_, "\\sub", status), 0);
  EXPECT_TRUE(status.directory);
  // Clamped at the root, this becomes outside/secret.txt in the drive. ENOENT therefore shows that
  // the real file of that name was not reached.
  EXPECT_EQ(StatBelow(SystemFileOps(), root_, "..\\..\\outside\\secret.txt", status), ENOENT);
  EXPECT_EQ(StatBelow(SystemFileOps(), root_, "host-link\\secret.txt", status), ENOENT);
  EXPECT_EQ(StatBelow(SystemFileOps(), root_, "up-link/secret", status), ENOENT);
  // ENOTDIR and not ENOENT, because a.txt exists but is a regular file with a name looked up below
  // it.
  EXPECT_EQ(StatBelow(SystemFileOps(), root_, "a.txt\\x", status), ENOTDIR);
}

TEST_F(DirectorySearchTest, ReportsFailuresOfTheFileSystem) {
  FailingFileOps failing;
  // Only EAGAIN is retried by the search, so a single EACCES is enough to make Open fail.
  failing.Arm(1, EACCES, FileOpKind::kOpenAt2);
  DirectorySearch search(failing);
  EXPECT_EQ(search.Open(root_, "", "*", false), EACCES);
  std::string name;
  EntryStatus status;
  // Open stores its state only on success, so Next has nothing to read and returns false.
  EXPECT_FALSE(search.Next(name, status));
  EXPECT_EQ(DirectorySearch().Open(root_, "a.txt", "*", false), ENOTDIR);
  EXPECT_EQ(DirectorySearch().Open(root_, "missing", "*", false), ENOENT);
}

TEST_F(DirectorySearchTest, EntryChangesActOnTheNameItself) {
  DriveMap drives;
  ASSERT_TRUE(drives.SetDrive('C', drive_.string()));
  // Locates afresh for each step, since the steps before it create, move and remove names.
  auto locate = [&](std::string_view path) {
    FileLocation location;
    EXPECT_EQ(drives.Locate('C', path, files_, location), 0) << path;
    return location;
  };
  EXPECT_EQ(MakeDirectoryAt(SystemFileOps(), locate("new")), 0);
  EXPECT_TRUE(fs::is_directory(drive_ / "new"));
  EXPECT_EQ(MakeDirectoryAt(SystemFileOps(), locate("new")), EEXIST);
  EXPECT_EQ(MakeDirectoryAt(SystemFileOps(), locate("dangling")),
            EEXIST);  // never through the link

  EXPECT_EQ(RenameNoReplace(SystemFileOps(), locate("a.txt"), locate("B.INI")), EEXIST);
  // A refused rename must leave the target's content alone. The next rename then succeeds only if
  // the source is still there too.
  EXPECT_EQ(temp_.Read("drive/B.INI"), "[x]\n");
  EXPECT_EQ(RenameNoReplace(SystemFileOps(), locate("a.txt"), locate("sub\\moved.txt")), 0);
  EXPECT_EQ(temp_.Read("drive/sub/moved.txt"), "abc");

  EXPECT_EQ(RemoveFileAt(SystemFileOps(), locate("host-link")), 0);  // the link, not its target
  EXPECT_TRUE(fs::exists(outside_ / "secret.txt"));
  EXPECT_FALSE(fs::is_symlink(drive_ / "host-link"));
  // Not empty because of moved.txt, which the rename above put there; this check depends on that
  // order.
  EXPECT_EQ(RemoveDirectoryAt(SystemFileOps(), locate("sub")), ENOTEMPTY);
  EXPECT_EQ(RemoveDirectoryAt(SystemFileOps(), locate("new")), 0);
  // Linux answers an unlink of a directory with EISDIR, so a directory cannot be removed by the
  // call meant for files.
  EXPECT_EQ(RemoveFileAt(SystemFileOps(), locate("sub")), EISDIR);
}

}  // namespace
}  // namespace morvalen::platform
