/*
 * Checks, on a real directory tree, that resolving, reading, creating, locking and replacing files
 * stays below a drive's root and never leaves a half-done change. A drive path is first turned
 * into a FileLocation, and the calls on ConfinedFiles then take that location. A replacement adds
 * a LockedFile, which must be obtained before the new text is written. Most tests share the
 * fixture's ConfinedFiles, while those that count calls, make calls fail or imitate a new process
 * build their own. Results are read back through std::filesystem and plain streams, so the code
 * under test does not vouch for itself.
 */
#include "platform/confined_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "platform/store_temporary.h"
#include "platform/testing/failing_file_ops.h"

namespace morvalen::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives each test its own tree, with `outside` as a sibling of the drive's directory. A plain
// lookup of "../outside" from the drive root would therefore reach it, which is what the escape
// tests depend on.
class ConfinedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array, and base_
    // may be set from it only after the call.
    char pattern[] = "/tmp/morvalen-confined-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "drive";
    outside_ = base_ / "outside";
    fs::create_directories(root_ / "sub" / "deeper");
    fs::create_directories(outside_);
    Write(outside_ / "secret.ini", "[s]\nk=outside\n");
    ASSERT_TRUE(drives_.SetDrive('C', root_.string()));
  }
  void TearDown() override { fs::remove_all(base_); }

  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next line runs. An existing file is truncated in place and keeps its inode and
  // mode.
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string ReadFd(int fd) {
    std::string text;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed read the caller still gets whatever text there is.
    EXPECT_EQ(files_.ReadAll(fd, 1 << 20, 0, text), 0);  // no size known: the buffer grows
    return text;
  }
  int Locate(std::string_view path, FileLocation& out) {
    return drives_.Locate('C', path, files_, out);
  }
  // Replaces the file at `path` (inside the drive) with `text`.
  int Put(std::string_view path, std::string_view text, ConfinedFiles& files) {
    // The three stages depend on each other, and the first error is returned unchanged. `locked`
    // is local, so what it holds lasts past Replace and goes when Put returns.
    FileLocation location;
    if (int e = drives_.Locate('C', path, files, location); e != 0) return e;
    LockedFile locked;
    if (int e = files.LockForUpdate(location, locked); e != 0) return e;
    return files.Replace(locked, text, true);
  }

  // The names of the store's temporary form in `dir`.
  static std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (IsTemporaryName(name)) names.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets callers compare the result with a
    // sorted list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path base_, root_, outside_;
  DriveMap drives_;
  ConfinedFiles files_;
};

// Each path is tried for reading, creating and replacing. Refusal is as good a result as landing
// inside the drive; what counts is that the outside directory stays as it was.
TEST_F(ConfinedFilesTest, EscapeAttemptsNeverLeaveTheDrive) {
  // A directory of the same name inside the drive, where clamped paths land.
  fs::create_directory(root_ / "outside");
  fs::create_symlink(outside_ / "secret.ini", root_ / "abs_link.ini");
  fs::create_symlink("../outside/secret.ini", root_ / "rel_link.ini");
  // From `sub`, one ".." already reaches the drive root. The other two stay there, so the link
  // ends at outside/secret.ini inside the drive.
  fs::create_symlink("../../../outside/secret.ini", root_ / "sub" / "deep_link.ini");
  fs::create_symlink(outside_, root_ / "abs_dir");
  fs::create_symlink("../outside", root_ / "rel_dir");
  fs::create_symlink("loop_b", root_ / "loop_a");
  fs::create_symlink("loop_a", root_ / "loop_b");
  fs::create_symlink("self", root_ / "self");
  // /proc/self/root leads to the process's real root directory. An absolute target is looked up
  // from the drive root instead, where there is no proc directory.
  fs::create_symlink("/proc/self/root" + outside_.string() + "/secret.ini", root_ / "proc_link");
  const char* const kAttempts[] = {
      "../outside/secret.ini",
      "..\\outside\\secret.ini",
      "sub/../../outside/secret.ini",
      "/../../../outside/secret.ini",
      "\\..\\..\\outside\\secret.ini",
      "abs_link.ini",
      "rel_link.ini",
      "sub/deep_link.ini",
      "abs_dir/secret.ini",
      "rel_dir/secret.ini",
      "loop_a",
      "self",
      "proc_link",
  };
  const std::string secret = Read(outside_ / "secret.ini");
  for (const char* path : kAttempts) {
    SCOPED_TRACE(path);
    FileLocation location;
    if (Locate(path, location) == 0) {
      OpenedFile opened;
      if (files_.OpenForRead(location, opened) == 0) {
        // A successful read is allowed, since clamped paths share one file inside the drive. After
        // the first attempt has written it, later ones read "changed" there.
        EXPECT_NE(ReadFd(opened.fd.get()), secret);
      }
      OpenedFile created;
      // The result is ignored on purpose: success and failure are both acceptable, and the checks
      // after the block decide.
      files_.CreateOrOpen(location, created);
      Put(path, "changed", files_);
    }
    EXPECT_EQ(Read(outside_ / "secret.ini"), secret);
    // Exactly one entry means that neither a new file nor a temporary was made next to secret.ini.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  }
  // What the resolution clamps to stays inside: ".." at the root is the root.
  EXPECT_EQ(Read(root_ / "outside" / "secret.ini"), "changed");
}

TEST_F(ConfinedFilesTest, UnmappedDriveAndBadPathsAreRefused) {
  FileLocation location;
  EXPECT_EQ(drives_.Locate('D', "x.ini", files_, location), ENXIO);
  EXPECT_FALSE(drives_.SetDrive('1', "/tmp"));
  EXPECT_FALSE(drives_.SetDrive('E', "relative/path"));
  // An error of 0 means that a location was found, not that the file exists: only the directories
  // on the way must be there. EISDIR marks paths that end without a usable last name, such as
  // "sub/..". The s suffix keeps "a\0b" at three bytes, where a plain literal would stop at the
  // NUL.
  struct Case {
    std::string path;
    int error;
  } const kCases[] = {
      {"", EISDIR},      {"\\", EISDIR},    {"sub/..", EISDIR},
      {"sub/.", EISDIR}, {"a\0b"s, EINVAL}, {"missing/x.ini", ENOENT},
      {"sub/x.ini/", 0}, {"c:x", 0},        {"sub//deeper\\\\x.ini", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Locate(c.path, location), c.error);
  }
  ASSERT_EQ(Locate("sub\\deeper\\x.ini", location), 0);
  // The location splits the path into its last name and the directory below the root, which is
  // given with forward slashes whatever the input used.
  EXPECT_EQ(location.name(), "x.ini");
  EXPECT_EQ(location.dir_path(), "sub/deeper");
}

// Replacement works by renaming a new file over the old name. Without resolving the link first,
// the rename would replace the link itself, and without copying the mode the new file would lose
// 0640.
TEST_F(ConfinedFilesTest, ReplaceThroughLinkKeepsLinkAndPermissions) {
  Write(root_ / "sub" / "real.ini", "old");
  ::chmod((root_ / "sub" / "real.ini").c_str(), 0640);
  fs::create_symlink("sub/real.ini", root_ / "link.ini");
  ASSERT_EQ(Put("link.ini", "new content", files_), 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "link.ini"));
  EXPECT_EQ(Read(root_ / "sub" / "real.ini"), "new content");
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "sub" / "real.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The two entries are `deeper` and real.ini, so no temporary stayed behind in the directory the
  // link leads to.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "sub"), fs::directory_iterator()), 2);
}

// Makes the first file operation fail, then the second, and so on, running a whole replacement
// each time. The sweep ends at the first round in which n is larger than the number of calls made.
TEST_F(ConfinedFilesTest, EveryFailedCallLeavesOldFileAndNoTemporary) {
  Write(root_ / "f.ini", "old");
  FailingFileOps failing;
  ConfinedFiles files(failing);
  for (std::uint64_t n = 1; n < 100; ++n) {
    SCOPED_TRACE(n);
    Write(root_ / "f.ini", "old");
    failing.Arm(n, EIO);
    const int result = Put("f.ini", "new", files);
    failing.Disarm();
    const std::string now = Read(root_ / "f.ini");
    EXPECT_EQ(Temporaries(root_), std::vector<std::string>{});
    // No call failed, so this is the undisturbed run, which must succeed.
    if (!failing.failed()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(now, "new");
      break;
    }
    if (result == 0) {
      // Only the search for stale temporary files may fail without consequence.
      EXPECT_TRUE(failing.failed_kind() == FileOpKind::kOpenAt ||
                  failing.failed_kind() == FileOpKind::kGetDents ||
                  failing.failed_kind() == FileOpKind::kFstat)
          << static_cast<int>(failing.failed_kind());
      EXPECT_EQ(now, "new");
    } else if (failing.failed_kind() == FileOpKind::kFsync && now == "new") {
      // The directory flush after the rename: the change is in place but not known to be durable.
    } else {
      // An fsync that fails before the rename also ends here, because the name still holds the old
      // text.
      EXPECT_EQ(now, "old");
    }
  }
}

TEST_F(ConfinedFilesTest, StaleTemporariesOfTheTargetAreRemovedUnderTheLock) {
  // Also when the target then turns out to be read-only and is not written.
  const std::string random_form = ".f.ini.0123456789abcdef.store-tmp";
  // Near misses that the search must leave alone: uppercase digits, 8 digits instead of 16, two
  // other targets' names, and a name without the leading dot.
  const std::vector<std::string> kept = {
      ".f.ini.0123456789ABCDEF.store-tmp", ".f.ini.01234567.store-tmp",
      ".g.ini.0123456789abcdef.store-tmp", ".ff.ini.0123456789abcdef.store-tmp", "dir.store-tmp"};
  for (const mode_t mode : {0644, 0444}) {
    Write(root_ / "f.ini", "old");
    ::chmod((root_ / "f.ini").c_str(), mode);
    Write(root_ / ".f.ini.store-tmp", "left by a crash of an earlier version");
    Write(root_ / random_form, "left by a crash");
    for (const std::string& name : kept) Write(root_ / name, "another file's");
    FileLocation location;
    ASSERT_EQ(Locate("f.ini", location), 0);
    LockedFile locked;
    ConfinedFiles files;  // a new process, as after a crash: its first lock searches
    // With mode 0444 the lock is refused, yet the comparison below still expects the stale files
    // to be gone, so the search has to come before that refusal.
    EXPECT_EQ(files.LockForUpdate(location, locked), mode == 0644 ? 0 : EACCES);
    std::vector<std::string> expected = kept;
    // This name has no leading dot, so Temporaries does not report it and it cannot be in the
    // expected list.
    expected.erase(std::remove(expected.begin(), expected.end(), "dir.store-tmp"), expected.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Temporaries(root_), expected);
    ::chmod((root_ / "f.ini").c_str(), 0644);
  }
}

TEST_F(ConfinedFilesTest, NamesPlantedBeforehandNeverStopAReplacement) {
  // Directories (which no unlink removes) and files under the fixed name of earlier versions and
  // under names of the random form that a client might guess.
  Write(root_ / "f.ini", "old");
  fs::create_directory(root_ / ".f.ini.store-tmp");
  fs::create_directory(root_ / ".f.ini.0000000000000000.store-tmp");
  fs::create_directory(root_ / ".f.ini.store-tmp.store-tmp");
  // The lock's search may meet directories it cannot unlink. That must not fail the replacement,
  // which writes under a fresh random name.
  ASSERT_EQ(Put("f.ini", "new", files_), 0);
  EXPECT_EQ(Read(root_ / "f.ini"), "new");
  EXPECT_TRUE(fs::is_directory(root_ / ".f.ini.store-tmp"));
  EXPECT_EQ(Temporaries(root_).size(), 3u);  // the planted ones only
}

TEST_F(ConfinedFilesTest, FilesTheirOwnerMayNotWriteAreNeverReplaced) {
  // Mode bits decide, not access(): a superuser's open would succeed.
  for (const mode_t mode : {0444, 0466, 0077}) {
    SCOPED_TRACE(mode);
    Write(root_ / "ro.ini", "old");
    ::chmod((root_ / "ro.ini").c_str(), mode);
    EXPECT_NE(Put("ro.ini", "new", files_), 0);
    ::chmod((root_ / "ro.ini").c_str(), 0644);
    // Read only after the mode is restored, since 0077 would keep an ordinary owner from opening
    // the file.
    EXPECT_EQ(Read(root_ / "ro.ini"), "old");
  }
}

TEST_F(ConfinedFilesTest, TemporaryNamesAreRandomHiddenAndRecognised) {
  // 227 is the longest name that fits unshortened: a dot, the name, a dot, 16 digits and the 10
  // bytes of ".store-tmp" make 1 + 227 + 1 + 16 + 10 = 255. At 228 the sum is 256, over the limit
  // checked below.
  for (const std::string& name : {std::string("f.ini"), std::string(227, 'n'),
                                  std::string(228, 'n'), std::string(255, 'n')}) {
    SCOPED_TRACE(name.size());
    const std::string first = RandomTemporaryName(name);
    const std::string second = RandomTemporaryName(name);
    EXPECT_NE(first, second);
    EXPECT_LE(first.size(), 255u);
    EXPECT_EQ(first.front(), '.');
    EXPECT_TRUE(IsTemporaryName(first));
    EXPECT_TRUE(IsTemporaryNameOf(name, first));
    EXPECT_FALSE(IsTemporaryNameOf(name + "x", first));
  }
  // Two long names that share their first bytes never share temporary names.
  EXPECT_FALSE(
      IsTemporaryNameOf(std::string(249, 'n') + "m", RandomTemporaryName(std::string(250, 'n'))));
  // These lack the leading dot, have no name between the dot and the suffix, or do not end in the
  // full suffix.
  for (const char* name : {"f.ini", ".store-tmp", "..store-tmp", "f.ini.store-tmp", ".f.ini.store",
                           ".f.store-tmp.ini"}) {
    EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

TEST_F(ConfinedFilesTest, LongNamesAreReplacedToo) {
  // The full temporary form would take 250 + 28 = 278 bytes, more than the 255 a file name may
  // have, so the replacement depends on the shortened form.
  const std::string name(250, 'n');
  Write(root_ / name, "old");
  ASSERT_EQ(Put(name, "new", files_), 0);
  EXPECT_EQ(Read(root_ / name), "new");
  EXPECT_EQ(Temporaries(root_), std::vector<std::string>{});
}

TEST_F(ConfinedFilesTest, SpecialFilesAreNotOpened) {
  // A plain read-only open of a FIFO without a writer waits for one, so a mistake here shows up as
  // a hanging test.
  ASSERT_EQ(::mkfifo((root_ / "fifo.ini").c_str(), 0600), 0);
  FileLocation location;
  ASSERT_EQ(Locate("fifo.ini", location), 0);
  OpenedFile opened;
  EXPECT_EQ(files_.OpenForRead(location, opened), EINVAL);  // and does not block
  // Locating a directory by its own name succeeds; its kind is judged only when it is opened or
  // locked.
  ASSERT_EQ(Locate("sub", location), 0);
  EXPECT_EQ(files_.OpenForRead(location, opened), EISDIR);
  LockedFile locked;
  EXPECT_EQ(files_.LockForUpdate(location, locked), EISDIR);
}

TEST_F(ConfinedFilesTest, CreateMakesAnEmptyFileOrOpensTheExistingOne) {
  FileLocation location;
  ASSERT_EQ(Locate("sub/new.ini", location), 0);
  OpenedFile opened;
  ASSERT_EQ(files_.CreateOrOpen(location, opened), 0);
  EXPECT_EQ(opened.identity.size, 0u);
  // Fills the file by name so that the second call finds content; an open that truncated would
  // lose "kept".
  Write(root_ / "sub" / "new.ini", "kept");
  OpenedFile again;
  ASSERT_EQ(files_.CreateOrOpen(location, again), 0);
  EXPECT_EQ(ReadFd(again.fd.get()), "kept");
}

// Follows one Inspect result through later calls. It may save a stat, but it must not decide which
// file is used once the name has changed.
TEST_F(ConfinedFilesTest, OneLookServesTheCommandAndAChangeSinceIsFoundByName) {
  Write(root_ / "a.ini", "first");
  fs::create_symlink("sub/../a.ini", root_ / "link.ini");
  FailingFileOps counting;
  ConfinedFiles files(counting);
  FileLocation location;
  ASSERT_EQ(drives_.Locate('C', "a.ini", files, location), 0);
  InspectedEntry looked;
  // Used as a counter: seen() starts again at each Arm, and 1000 is far beyond the calls made
  // here, so nothing fails.
  counting.Arm(1000, EIO);
  ASSERT_EQ(files.Inspect(location, looked), 0);
  EXPECT_EQ(counting.seen(), 1u);  // one stat
  ASSERT_TRUE(looked.regular());
  EXPECT_FALSE(looked.link_target.valid());
  FileIdentity stated;
  ASSERT_EQ(files.StatFile(location, stated), 0);
  EXPECT_EQ(looked.identity(), stated);

  counting.Arm(1000, EIO);
  OpenedFile opened;
  ASSERT_EQ(files.OpenForRead(location, looked, opened), 0);
  EXPECT_EQ(counting.seen(), 2u);  // the open and its fstat: no stat of the name again
  EXPECT_EQ(opened.identity, stated);
  counting.Arm(1000, EIO);
  LockedFile locked;
  ASSERT_EQ(files.LockForUpdate(location, looked, locked), 0);
  // Open, lock, fstat, stat of the name, the directory's fstat, and at the first lock of the
  // target one pass over the directory for stale temporary files (its open, a read of the
  // entries, a read that finds the end).
  EXPECT_EQ(counting.seen(), 8u);
  // An empty LockedFile takes the place of the held one, so the next lock starts from an unlocked
  // file.
  locked = LockedFile();
  counting.Arm(1000, EIO);
  ASSERT_EQ(files.LockForUpdate(location, looked, locked), 0);
  // Three fewer than before, as this ConfinedFiles has already searched the directory for this
  // target.
  EXPECT_EQ(counting.seen(), 5u);
  locked = LockedFile();

  // Replaced after the look: the name decides, not the look.
  Write(root_ / "b.ini", "second");
  // The rename puts a different inode under the name; writing a.ini in place would have kept its
  // identity and tested nothing.
  fs::rename(root_ / "b.ini", root_ / "a.ini");
  ASSERT_EQ(files.OpenForRead(location, looked, opened), 0);
  EXPECT_EQ(ReadFd(opened.fd.get()), "second");
  ASSERT_EQ(files.LockForUpdate(location, looked, locked), 0);
  EXPECT_NE(locked.identity(), stated);
  ASSERT_EQ(files.Replace(locked, "third", false), 0);
  locked = LockedFile();
  EXPECT_EQ(Read(root_ / "a.ini"), "third");

  // A link: the look names what it reaches.
  ASSERT_EQ(drives_.Locate('C', "link.ini", files, location), 0);
  ASSERT_EQ(files.Inspect(location, looked), 0);
  ASSERT_TRUE(looked.link_target.valid());
  EXPECT_TRUE(S_ISLNK(looked.entry.st_mode));
  // The look carries the location behind the link, so CreateOrOpen below opens a.ini and creates
  // nothing.
  EXPECT_EQ(looked.TargetOf(location).name(), "a.ini");
  ASSERT_EQ(files.CreateOrOpen(location, looked, opened), 0);
  EXPECT_EQ(ReadFd(opened.fd.get()), "third");

  // Nothing there when looked at: created; gone since the look: not found.
  ASSERT_EQ(drives_.Locate('C', "c.ini", files, location), 0);
  ASSERT_EQ(files.Inspect(location, looked), 0);
  EXPECT_FALSE(looked.exists());
  // The same look gives ENOENT for a lock but lets CreateOrOpen make the file: only creation
  // accepts a missing name.
  EXPECT_EQ(files.LockForUpdate(location, looked, locked), ENOENT);
  ASSERT_EQ(files.CreateOrOpen(location, looked, opened), 0);
  EXPECT_TRUE(fs::exists(root_ / "c.ini"));
  ASSERT_EQ(files.Inspect(location, looked), 0);
  fs::remove(root_ / "c.ini");
  EXPECT_EQ(files.OpenForRead(location, looked, opened), ENOENT);
  EXPECT_EQ(files.LockForUpdate(location, looked, locked), ENOENT);
}

// Contrast to Locate: an absolute link leading out of the directory is followed to its real
// target.
TEST_F(ConfinedFilesTest, TrustedLocationFollowsLinksAnywhere) {
  fs::create_symlink(outside_ / "secret.ini", root_ / "conf.ini");
  // Declared before `location`, so the descriptor is still open for as long as the location is in
  // use.
  const UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FileLocation location;
  ASSERT_EQ(files_.LocateTrusted(dir.get(), "conf.ini", location), 0);
  OpenedFile opened;
  ASSERT_EQ(files_.OpenForRead(location, opened), 0);
  EXPECT_EQ(ReadFd(opened.fd.get()), Read(outside_ / "secret.ini"));
  // The name must be a single component; the directory comes only from the descriptor.
  EXPECT_EQ(files_.LocateTrusted(dir.get(), "a/b", location), EINVAL);
}

}  // namespace
}  // namespace morvalen::platform
