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
  DriveMap Map() {
    DriveMap map;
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

TEST_F(DriveMapTest, HoldsTheRootSoThatALocateIsOneStatAndOneOpen) {
  FailingFileOps counting;
  ConfinedFiles files(counting);
  DriveMap map = Map();
  map.OpenRoots(files);
  for (int i = 0; i < 3; ++i) {
    counting.Arm(1000, EIO);
    FileLocation location;
    ASSERT_EQ(map.Locate('C', "sub/old.txt", files, location), ENOENT);
    ASSERT_EQ(map.Locate('C', "old.txt", files, location), 0);
    EXPECT_EQ(counting.seen(), 4u) << "one stat of the path and one openat2 per Locate";
  }
  ConfinedRoot root;
  EXPECT_EQ(map.OpenDrive('D', files, root), ENXIO);
  const DriveMap copy = map;  // copies share the held roots
  counting.Arm(1000, EIO);
  ASSERT_EQ(copy.OpenDrive('C', files, root), 0);
  EXPECT_EQ(counting.seen(), 1u) << "the stat of the path; no open of the root";
  // A path that cannot be looked at: the held root is not used either.
  counting.Arm(1, EIO);
  EXPECT_EQ(copy.OpenDrive('C', files, root), EIO);
}

TEST_F(DriveMapTest, ReopensARootWhosePathNamesAnotherDirectoryAtTheNextUse) {
  DriveMap map = Map();
  DriveMap copy = map;
  ASSERT_EQ(Shown(map), "old.txt");
  Replace();
  EXPECT_EQ(Shown(map), "new.txt");
  EXPECT_EQ(Shown(copy), "new.txt");
  // A renamed parent directory moves the held root away as well.
  fs::create_directories(temp_.path() / "parent" / "c");
  temp_.Write("parent/c/old.txt", "old");
  DriveMap nested;
  ASSERT_TRUE(nested.SetDrive('C', (temp_.path() / "parent" / "c").string()));
  ASSERT_EQ(Shown(nested), "old.txt");
  fs::rename(temp_.path() / "parent", temp_.path() / "parent-moved");
  temp_.Write("parent/c/new.txt", "new");
  EXPECT_EQ(Shown(nested), "new.txt");
}

TEST_F(DriveMapTest, ADirectoryThatIsGoneIsUnreachableAndOpenedWhenBack) {
  DriveMap map = Map();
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
  // Every use checks the path while the directory is replaced: every use must get a valid root
  // of one of the directories.
  DriveMap map = Map();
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
