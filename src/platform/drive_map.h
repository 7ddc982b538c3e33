// The drive map: which host directory is the root of each drive letter.
//
// Each mapped drive's root directory is opened once and held, so that a command resolves its
// file with one openat2 from the held descriptor instead of walking the configured path again.
// A held root is used only while it still is the configured path: every use compares the path's
// identity (one stat) with the held descriptor's, so a directory swapped by rename (`mv d d.old;
// mkdir d`), a renamed parent directory or a file system mounted there after start-up is seen by
// the very next command, which opens the new directory (or is refused when the path names
// nothing). A kernel watch on the root alone would miss a renamed parent. What lies inside the
// drive is always resolved by name, in every command.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/confined_files.h"
#include "platform/file_ops.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"

namespace morvalen::platform {

/// Drive letters A to Z, each optionally mapped to an absolute host directory. Filled once at
/// start-up (SetDrive, RemoveDrive, OpenRoots); afterwards only const members are called, from
/// any number of threads. Copies share the held roots.
class DriveMap {
 public:
  static constexpr int kDriveCount = 26;

  DriveMap();

  /// Maps `letter` (either case) to `host_root`. False, changing nothing, for a letter outside
  /// A-Z or a root that is not an absolute path (or holds a NUL byte). Forgets the held roots.
  bool SetDrive(char letter, std::string host_root);
  /// Unmaps `letter`. Forgets the held roots.
  void RemoveDrive(char letter);

  /// The host root of a mapped letter (either case), or nullptr.
  const std::string* HostRoot(char letter) const;

  /// Opens every mapped drive's root now, so that no command pays for it, and uses `files`'s
  /// file-system seam for the later checks and reopenings (otherwise the real system calls). A
  /// root that cannot be opened now is tried again when used. `files` must outlive this map and
  /// its copies.
  void OpenRoots(ConfinedFiles& files);

  /// The held root of a mapped drive, after one stat of its configured path: opened now when it
  /// is not held yet or the path names another directory. ENXIO for a letter that is not mapped;
  /// the stat's error when the path names nothing (ENOENT, ENOTDIR) or cannot be looked at (then
  /// the held root is not used either); otherwise the error of opening the directory. `files` is
  /// not used: roots are held by the map (the parameter stays for callers written before roots were
  /// held).
  int OpenDrive(char letter, ConfinedFiles& files, ConfinedRoot& out) const;

  /// Resolves `path` inside the drive from its held root (see ConfinedFiles::Locate): one stat of
  /// the configured path (OpenDrive) and one openat2 through `files`.
  int Locate(char letter, std::string_view path, ConfinedFiles& files, FileLocation& out) const;

 private:
  // One drive's held root and the identity its directory had when it was opened.
  struct Held {
    std::shared_ptr<const UniqueFd> fd;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  // The roots held for one configuration; shared by the copies of a map.
  struct Table {
    FileOps* ops = &SystemFileOps();
    // Guards `held` only while a pointer is copied or swapped: readers share it, and a writer
    // takes it just to put a root that it opened beforehand in place.
    mutable SharedMutex mutex;
    std::array<Held, kDriveCount> held GUARDED_BY(mutex);
  };

  static int Index(char letter);
  void ResetTable();
  // Opens the configured root of drive `index`, puts it in place and gives it in `out`.
  int Reopen(int index, ConfinedRoot& out) const;
  // Forgets the held root of drive `index`.
  void Drop(int index) const;
  int HeldRoot(int index, ConfinedRoot& out) const;

  std::array<std::string, kDriveCount> roots_;
  FileOps* ops_ = &SystemFileOps();
  std::shared_ptr<Table> table_;
};

}  // namespace morvalen::platform
