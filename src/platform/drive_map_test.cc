#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/failing_file_ops.h"
#include "platform/testing/temp_dir.h"

namespace morvalen::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;

// Drive C's directory holds "old.txt"; Replace() renames it away and puts a directory holding
// "new.txt" under the configured path, as a mount made after start-up would.
class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_.path() / "c";
    temp_.Write("c/old.txt", "old");
  }
  void Replace() {
    fs::rename(path_, temp_.path() / "c-moved");
    temp_.Write("c/new.txt", "new");
  }
  DriveMap Map(std::chrono::nanoseconds interval) {
    DriveMap map;
    map.SetRecheckInterval(interval);
    EXPECT_TRUE(map.SetDrive('C', path_.string()));
    return map;
  }
  // Which of the two files the drive's root shows now.
  std::string Shown(const DriveMap& map) {
    FileLocation location;
    for (const char* name : {"old.txt", "new.txt"}) {
      if (map.Locate('c', name, files_, location) != 0) return "error";
      if (files_.StatFile(location, identity_) == 0) return name;
    }
    return "none";
  }

  testing::TempDir temp_;
  fs::path path_;
  ConfinedFiles files_;
  FileIdentity identity_;
};

TEST_F(DriveMapTest, HoldsTheRootSoThatALocateIsOneOpen) {
  FailingFileOps counting;
  ConfinedFiles files(counting);
  DriveMap map = Map(hours(1));
  map.OpenRoots(files);
  for (int i = 0; i < 3; ++i) {
    counting.Arm(1000, EIO);
    FileLocation location;
    ASSERT_EQ(map.Locate('C', "sub/old.txt", files, location), ENOENT);
    ASSERT_EQ(map.Locate('C', "old.txt", files, location), 0);
    EXPECT_EQ(counting.seen(), 2u) << "one openat2 per Locate, no open of the root";
  }
  ConfinedRoot root;
  EXPECT_EQ(map.OpenDrive('D', files, root), ENXIO);
  const DriveMap copy = map;  // copies share the held roots
  counting.Arm(1000, EIO);
  ASSERT_EQ(copy.OpenDrive('C', files, root), 0);
  EXPECT_EQ(counting.seen(), 0u);
}

TEST_F(DriveMapTest, ReopensARootWhosePathNamesAnotherDirectoryOnlyWhenTheCheckIsDue) {
  DriveMap never = Map(hours(1));
  DriveMap always = Map(milliseconds(0));
  DriveMap soon = Map(milliseconds(50));
  ASSERT_EQ(Shown(never), "old.txt");
  ASSERT_EQ(Shown(always), "old.txt");
  ASSERT_EQ(Shown(soon), "old.txt");
  Replace();
  EXPECT_EQ(Shown(never), "old.txt");  // held: the moved directory, until the next check
  EXPECT_EQ(Shown(always), "new.txt");
  std::string shown;
  for (int i = 0; i < 500 && (shown = Shown(soon)) == "old.txt"; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(shown, "new.txt");
}

TEST_F(DriveMapTest, ADirectoryThatIsGoneIsUnreachableAndOpenedWhenBack) {
  DriveMap map = Map(milliseconds(0));
  ASSERT_EQ(Shown(map), "old.txt");
  fs::rename(path_, temp_.path() / "c-moved");
  EXPECT_EQ(Shown(map), "error");
  ConfinedRoot root;
  EXPECT_EQ(map.OpenDrive('C', files_, root), ENOENT);
  temp_.Write("c/new.txt", "new");
  EXPECT_EQ(Shown(map), "new.txt");
  // A map whose directory was missing from the start opens it on first use after it appears.
  DriveMap late;
  ASSERT_TRUE(late.SetDrive('L', (temp_.path() / "late").string()));
  late.OpenRoots(files_);
  EXPECT_EQ(late.OpenDrive('L', files_, root), ENOENT);
  fs::create_directory(temp_.path() / "late");
  EXPECT_EQ(late.OpenDrive('L', files_, root), 0);
}

TEST_F(DriveMapTest, ManyThreadsUseAndRecheckOneDrive) {
  // The check is due at every use, and the directory is replaced meanwhile: every use must get
  // a valid root of one of the two directories.
  DriveMap map = Map(milliseconds(0));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      ConfinedFiles files;
      for (int i = 0; i < 300; ++i) {
        ConfinedRoot root;
        const int e = map.OpenDrive('C', files, root);
        if (e != 0 && e != ENOENT) ++failures;
        if (e == 0 && !root.valid()) ++failures;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    fs::rename(path_, temp_.path() / ("c-" + std::to_string(i)));
    fs::create_directory(path_);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace morvalen::platform
