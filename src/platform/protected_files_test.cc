/*
 * Checks how ProtectedFiles judges host files, using a real temporary tree. The fixture builds
 * files, links and three drives, then protects an existing settings file as read-only and two
 * absent files as unreachable. Tests typically locate a drive path, let ConfinedFiles inspect or
 * lock the entry, and compare the resulting access. Some replace a file by rename, which puts a
 * new inode under the old name, and one counts the file operations used.
 */
#include "platform/protected_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_map.h"
#include "platform/testing/failing_file_ops.h"
#include "platform/testing/temp_dir.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {
namespace {

namespace fs = std::filesystem;

// The data directory is drive C's root, as with the default drive map; drive D reaches the same
// directory through a link, and a directory elsewhere holds a hidden certificate.
class ProtectedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = temp_.path() / "data";
    fs::create_directories(data_ / "sub");
    fs::create_directories(temp_.path() / "tls");
    Write(data_ / "Morvalen.ini", "[$SYS]\n");
    Write(data_ / "other.ini", "[a]\n");
    fs::create_symlink("Morvalen.ini", data_ / "link-to-ini");
    fs::create_symlink("/Morvalen.trp", data_ / "link-to-trp");  // dangling: no report yet
    // Made before Protect, so both names share the inode that Protect records as file_id, and
    // Morvalen.ini starts with a link count of two.
    fs::create_hard_link(data_ / "Morvalen.ini", data_ / "hard-link");
    fs::create_directory_symlink(data_, temp_.path() / "alias");
    ASSERT_TRUE(drives_.SetDrive('C', data_.string()));
    ASSERT_TRUE(drives_.SetDrive('D', (temp_.path() / "alias").string()));
    ASSERT_TRUE(drives_.SetDrive('E', temp_.path().string()));

    // Protect opens its own descriptor on the directory through ".", so closing this one at the
    // end of SetUp leaves the entries usable.
    const UniqueFd dir(::open(data_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(protection_.Protect(dir.get(), "Morvalen.ini", ClientAccess::kReadOnly,
                                  {{"$SYS", "Password"}}),
              0);
    // Neither this file nor tls/key.pem exists yet, so their file_id is {0, 0} and, until they are
    // created, only the name in its directory can match.
    ASSERT_EQ(protection_.Protect(dir.get(), "Morvalen.trp", ClientAccess::kNone), 0);
    ASSERT_EQ(protection_.ProtectPath((temp_.path() / "tls/key.pem").string(), ClientAccess::kNone),
              0);
  }

  // The temporary stream closes at the end of the statement, so the text is written before the
  // next step. Writing over an existing file keeps its inode; a replacement needs a second name
  // and a rename.
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  ClientAccess Access(char drive, std::string_view path) {
    FileLocation location;
    EXPECT_EQ(drives_.Locate(drive, path, files_, location), 0) << drive << ":" << path;
    return protection_.AccessTo(files_, location);
  }

  testing::TempDir temp_;
  fs::path data_;
  DriveMap drives_;
  ConfinedFiles files_;
  ProtectedFiles protection_;
};

// tls/KEY.pem names no existing file, yet SameName folds it to key.pem and the directory's
// identity agrees, giving kNone. The directories data and tls are in holders_, which raises kFull
// to kReadOnly; sub holds no protected file and stays kFull.
TEST_F(ProtectedFilesTest, RecognisesFilesWhateverThePathSpelling) {
  const struct {
    char drive;
    std::string_view path;
    ClientAccess access;
  } cases[] = {
      {'C', "Morvalen.ini", ClientAccess::kReadOnly},
      {'C', "\\MORVALEN.INI", ClientAccess::kReadOnly},
      {'C', "sub\\..\\..\\Morvalen.ini", ClientAccess::kReadOnly},
      {'C', "link-to-ini", ClientAccess::kReadOnly},
      {'C', "hard-link", ClientAccess::kReadOnly},
      {'D', "Morvalen.ini", ClientAccess::kReadOnly},
      {'E', "data/MORVALEN.INI", ClientAccess::kReadOnly},
      {'C', "Morvalen.trp", ClientAccess::kNone},
      {'C', "link-to-trp", ClientAccess::kNone},
      {'E', "tls/key.pem", ClientAccess::kNone},
      {'E', "tls/KEY.pem", ClientAccess::kNone},
      {'E', "data", ClientAccess::kReadOnly},  // holds the settings file: may not move
      {'E', "tls", ClientAccess::kReadOnly},
      {'C', "sub", ClientAccess::kFull},
      {'C', "other.ini", ClientAccess::kFull},
      {'C', "new.ini", ClientAccess::kFull},
      {'E', "tls/cert.pem", ClientAccess::kFull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Access(c.drive, c.path), c.access) << c.drive << ":" << c.path;
  }
}

TEST_F(ProtectedFilesTest, AFileReplacedOnTheHostStaysProtectedUnderBothIdentities) {
  // An editor that saves by writing a new file and renaming it over the old one.
  Write(data_ / "edited", "[$SYS]\nTimeOut=5\n");
  fs::rename(data_ / "edited", data_ / "Morvalen.ini");
  EXPECT_EQ(Access('C', "Morvalen.ini"), ClientAccess::kReadOnly);
  EXPECT_EQ(Access('C', "hard-link"), ClientAccess::kReadOnly);  // the file as it was at start

  FileIdentity identity;
  FileLocation location;
  ASSERT_EQ(drives_.Locate('C', "Morvalen.ini", files_, location), 0);
  ASSERT_EQ(files_.StatFile(location, identity), 0);
  // With only an identity to go by, AccessToId stats each protected name; the new inode is not
  // file_id and matches through CurrentFileId.
  EXPECT_EQ(protection_.AccessToFile(identity), ClientAccess::kReadOnly);

  // A trap report written after start-up is out of reach under any name that reaches it.
  Write(data_ / "Morvalen.trp", "report");
  // The second link raises the count to two, so AccessToStatus cannot settle for the name
  // comparison and looks at the protected names again, even when no refresh is due.
  fs::create_hard_link(data_ / "Morvalen.trp", data_ / "sub" / "copy");
  EXPECT_EQ(Access('C', "sub/copy"), ClientAccess::kNone);
}

TEST_F(ProtectedFilesTest, AChangeIsCheckedOnTheLockedFileAsOnItsName) {
  const struct {
    std::string_view path;
    ClientAccess access;
  } cases[] = {
      {"Morvalen.ini", ClientAccess::kReadOnly},
      {"link-to-ini", ClientAccess::kReadOnly},  // locked at the link's target
      {"hard-link", ClientAccess::kReadOnly},
      {"other.ini", ClientAccess::kFull},
  };
  for (const auto& c : cases) {
    FileLocation location;
    ASSERT_EQ(drives_.Locate('C', c.path, files_, location), 0);
    LockedFile locked;
    ASSERT_EQ(files_.LockForUpdate(location, locked), 0) << c.path;
    // hard-link is locked under a name that is not protected, so its kReadOnly comes from the
    // inode.
    EXPECT_EQ(protection_.AccessToLocked(locked), c.access) << c.path;
  }
}

TEST_F(ProtectedFilesTest, AnOrdinaryFileCostsOnlyTheCommandsOwnStat) {
  FailingFileOps theirs;
  ProtectedFiles protection(theirs);
  protection.SetRefreshInterval(std::chrono::hours(1));
  const UniqueFd dir(::open(data_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(protection.Protect(dir.get(), "Morvalen.ini", ClientAccess::kReadOnly), 0);
  ASSERT_EQ(protection.Protect(dir.get(), "Morvalen.trp", ClientAccess::kNone), 0);
  FailingFileOps mine;
  ConfinedFiles files(mine);
  FileLocation location;
  ASSERT_EQ(drives_.Locate('C', "sub/../other.ini", files, location), 0);
  // next_refresh_ns_ starts at zero, so this first check refreshes the records; the next refresh
  // is then an hour off and stays out of the counts below.
  EXPECT_EQ(protection.AccessTo(files, location), ClientAccess::kFull);  // looks at the names
  theirs.Arm(1000, EIO);
  mine.Arm(1000, EIO);
  // other.ini matches no protected name, is a regular file with one link, and neither protected
  // name is a link, so the stored records decide: one call through mine, none through theirs.
  EXPECT_EQ(protection.AccessTo(files, location), ClientAccess::kFull);
  EXPECT_EQ(mine.seen(), 1u);
  EXPECT_EQ(theirs.seen(), 0u);
  InspectedEntry found;
  ASSERT_EQ(files.Inspect(location, found), 0);
  EXPECT_EQ(protection.AccessTo(location, found), ClientAccess::kFull);
  EXPECT_EQ(theirs.seen(), 0u);
  // The protected name, and the file under it, are still recognised.
  ASSERT_EQ(drives_.Locate('C', "morvalen.INI", files, location), 0);
  ASSERT_EQ(files.Inspect(location, found), 0);
  EXPECT_EQ(protection.AccessTo(location, found), ClientAccess::kReadOnly);
}

TEST_F(ProtectedFilesTest, AProtectedNameThatIsALinkProtectsWhatItReachesNow) {
  // The key file's protected name is a link to a file that an administrator replaces after
  // start-up; the new file has one link, under a name that is not the protected one.
  Write(temp_.path() / "tls" / "real.pem", "old key");
  fs::create_symlink(temp_.path() / "tls" / "real.pem", data_ / "key-link");
  ProtectedFiles protection;
  protection.SetRefreshInterval(std::chrono::hours(1));
  ASSERT_EQ(protection.ProtectPath((data_ / "key-link").string(), ClientAccess::kNone), 0);
  Write(temp_.path() / "tls" / "new.pem", "new key");
  // new.pem exists before the old file is dropped, so the two inodes differ and file_id does not
  // match the new key.
  fs::rename(temp_.path() / "tls" / "new.pem", temp_.path() / "tls" / "real.pem");
  FileLocation location;
  ASSERT_EQ(drives_.Locate('E', "tls/real.pem", files_, location), 0);
  // The first check is due for a refresh at once, and the link flag also sends it on to
  // AccessToId; both follow key-link to the new inode.
  EXPECT_EQ(protection.AccessTo(files_, location), ClientAccess::kNone);
  ASSERT_EQ(drives_.Locate('E', "tls/other.pem", files_, location), 0);
  EXPECT_EQ(protection.AccessTo(files_, location), ClientAccess::kFull);
}

TEST_F(ProtectedFilesTest, ChecksFromManyThreadsWhileTheNamesAreLookedAtAgain) {
  // Every check refreshes what the protected names reach, while the host keeps replacing the
  // settings file: the answers never change.
  protection_.SetRefreshInterval(std::chrono::nanoseconds(0));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // refresh_ns_ is a plain member, so the interval has to be set before these threads start. A
  // check that meets a record being written gets -1 from SeenMatches and looks at the names
  // itself.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      ConfinedFiles files;
      for (int i = 0; i < 200; ++i) {
        FileLocation location;
        if (drives_.Locate('C', "Morvalen.ini", files, location) != 0 ||
            protection_.AccessTo(files, location) != ClientAccess::kReadOnly) {
          ++wrong;
        }
        // Morvalen.ini is already kReadOnly by its name; other.ini depends on the identity
        // comparison, so it must match no record while the records change.
        if (drives_.Locate('C', "other.ini", files, location) != 0 ||
            protection_.AccessTo(files, location) != ClientAccess::kFull) {
          ++wrong;
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    Write(data_ / "edited", "[$SYS]\n");
    fs::rename(data_ / "edited", data_ / "Morvalen.ini");
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ProtectedFilesEmptyTest, ProtectsNothingAndRefusesPathsWithoutAName) {
  ProtectedFiles protection;
  EXPECT_EQ(protection.AccessToFile(FileIdentity{1, 2, 0, 0, 0}), ClientAccess::kFull);
  // The loop that strips slashes stops at one character, which leaves an empty final name.
  EXPECT_EQ(protection.ProtectPath("/", ClientAccess::kNone), EINVAL);
  // Opening /no/such/dir fails first, and the negative result comes back as a positive errno
  // value.
  EXPECT_EQ(protection.ProtectPath("/no/such/dir/file", ClientAccess::kNone), ENOENT);
}

TEST_F(ProtectedFilesTest, HiddenItemsOfTheSettingsFileAndOfNoOtherFile) {
  const auto identity_of = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return IdentityOf(status);
  };
  const FileIdentity settings = identity_of(data_ / "Morvalen.ini");
  const FileIdentity other = identity_of(data_ / "other.ini");
  EXPECT_TRUE(protection_.HidesItem(&settings, "$SYS", "Password"));
  EXPECT_FALSE(protection_.HidesItem(&settings, "$SYS", "DriveC"));
  EXPECT_FALSE(protection_.HidesItem(&settings, "$SYS", ""));          // the key list
  EXPECT_FALSE(protection_.HidesItem(&settings, "$sys", "Password"));  // names are byte-exact
  EXPECT_FALSE(protection_.HidesItem(&other, "$SYS", "Password"));
  EXPECT_TRUE(protection_.HidesItem(nullptr, "$SYS", "Password"));  // cannot tell: hidden
  EXPECT_FALSE(protection_.HidesItem(nullptr, "S", "k"));
  // The file that replaces the settings (an administrator's editor) is recognised at once.
  Write(data_ / "new.ini", "[$SYS]\nPassword=x\n");
  fs::rename(data_ / "new.ini", data_ / "Morvalen.ini");
  const FileIdentity replaced = identity_of(data_ / "Morvalen.ini");
  // HidesItem stats the protected name during the call, so the new inode is found without waiting
  // for a refresh.
  EXPECT_TRUE(protection_.HidesItem(&replaced, "$SYS", "Password"));
}

}  // namespace
}  // namespace morvalen::platform
