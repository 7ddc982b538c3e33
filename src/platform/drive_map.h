// The drive map: which host directory is the root of each drive letter.
//
// Each mapped drive's root directory is opened once and held, so that a command resolves its
// file with one openat2 from the held descriptor instead of opening the root again. The root is
// opened on first use (or by OpenRoots at start-up). A configured path that comes to name another
// directory (a file system mounted there after start-up, the directory renamed away and replaced)
// must reach the new one: the path's identity (one stat) is compared with the held descriptor's
// at most once per check interval, by whichever command finds the check due, while every other
// command goes on with the held root. Between checks a command may still resolve in the directory
// that the path named at the last check; what lies inside the drive is always resolved by name,
// in every command.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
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
/// start-up (SetDrive, RemoveDrive, SetRecheckInterval, OpenRoots); afterwards only const members
/// are called, from any number of threads. Copies share the held roots.
class DriveMap {
 public:
  static constexpr int kDriveCount = 26;
  /// How often, at most, a drive's configured path is compared with its held root by default.
  static constexpr std::chrono::milliseconds kDefaultRecheckInterval{1000};

  DriveMap();

  /// Maps `letter` (either case) to `host_root`. False, changing nothing, for a letter outside
  /// A-Z or a root that is not an absolute path (or holds a NUL byte). Forgets the held roots.
  bool SetDrive(char letter, std::string host_root);
  /// Unmaps `letter`. Forgets the held roots.
  void RemoveDrive(char letter);

  /// The host root of a mapped letter (either case), or nullptr.
  const std::string* HostRoot(char letter) const;

  /// How long a held root is used before its configured path is looked at again (zero: at every
  /// use). Forgets the held roots.
  void SetRecheckInterval(std::chrono::nanoseconds interval);

  /// Opens every mapped drive's root now, so that no command pays for it, and uses `files`'s
  /// file-system seam for the later checks and reopenings (otherwise the real system calls). A
  /// root that cannot be opened now is tried again when used. `files` must outlive this map and
  /// its copies.
  void OpenRoots(ConfinedFiles& files);

  /// The held root of a mapped drive (opened now when it is not held yet, or when the check
  /// found that the configured path names another directory). ENXIO for a letter that is not
  /// mapped; otherwise the error of opening the directory. `files` is not used: roots are held
  /// by the map (the parameter stays for callers written before roots were held).
  int OpenDrive(char letter, ConfinedFiles& files, ConfinedRoot& out) const;

  /// Resolves `path` inside the drive from its held root (see ConfinedFiles::Locate): one
  /// openat2 through `files`, and now and then one stat of the configured path.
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
    std::int64_t interval_ns = 0;
    // Guards `held` only while a pointer is copied or swapped: readers share it, and a writer
    // takes it just to put a root that it opened beforehand in place.
    mutable SharedMutex mutex;
    std::array<Held, kDriveCount> held GUARDED_BY(mutex);
    // Steady-clock time (ns) from which the next check of each drive is due; the thread that
    // moves it forward does the check.
    std::array<std::atomic<std::int64_t>, kDriveCount> next_check_ns{};
  };

  static int Index(char letter);
  void ResetTable();
  // Opens the configured root of drive `index` (unless the held one still has the path's
  // identity) and puts it in place. `known_changed`: skip the comparison.
  int Refresh(int index, bool known_changed) const;
  int HeldRoot(int index, ConfinedRoot& out) const;

  std::array<std::string, kDriveCount> roots_;
  FileOps* ops_ = &SystemFileOps();
  std::int64_t interval_ns_ = std::chrono::nanoseconds(kDefaultRecheckInterval).count();
  std::shared_ptr<Table> table_;
};

}  // namespace morvalen::platform
