// The drive map: which host directory is the root of each drive letter.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/confined_files.h"

namespace morvalen::platform {

/// Drive letters A to Z, each optionally mapped to an absolute host directory. Filled once at
/// start-up; afterwards only const members are called, from any number of threads.
class DriveMap {
 public:
  static constexpr int kDriveCount = 26;

  /// Maps `letter` (either case) to `host_root`. False, changing nothing, for a letter outside
  /// A-Z or a root that is not an absolute path (or holds a NUL byte).
  bool SetDrive(char letter, std::string host_root);
  void RemoveDrive(char letter);

  /// The host root of a mapped letter (either case), or nullptr.
  const std::string* HostRoot(char letter) const;

  /// Opens the root of a mapped drive. ENXIO for a letter that is not mapped; otherwise the
  /// error of opening the directory.
  int OpenDrive(char letter, ConfinedFiles& files, ConfinedRoot& out) const;

  /// Opens the drive and resolves `path` inside it (see ConfinedFiles::Locate).
  int Locate(char letter, std::string_view path, ConfinedFiles& files, FileLocation& out) const;

 private:
  static int Index(char letter);
  std::array<std::string, kDriveCount> roots_;
};

}  // namespace morvalen::platform
