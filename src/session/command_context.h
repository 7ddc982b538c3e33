// What the commands work on: the INI store, the drive map, the confined file access and the
// protection of the server's own files.
//
// The server makes one context at start-up and hands it to every Session; tests make their own,
// with a file layer that injects faults. Nothing a command does reaches process-wide state.
#pragma once

#include <string_view>

#include "inistore/ini_store.h"
#include "platform/confined_files.h"
#include "platform/drive_map.h"
#include "platform/protected_files.h"

namespace morvalen {

/// Thread safety: filled before the first connection; afterwards only its const members are
/// called, from every connection's thread at once (the parts it refers to are thread-safe).
class CommandContext {
 public:
  /// `store` must outlive the context. Opens the drive roots now (see DriveMap::OpenRoots). The
  /// current drive becomes the drive whose root holds the
  /// process's current directory (the deepest such root; on a tie the lowest letter), else the
  /// lowest mapped letter.
  CommandContext(IniStore& store, platform::DriveMap drives);
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  IniStore& store() const { return store_; }
  /// The file layer of every client-named file (the store's, so that a test's fault-injecting
  /// layer reaches INI and file commands alike).
  platform::ConfinedFiles& files() const { return store_.files(); }
  const platform::DriveMap& drives() const { return drives_; }
  /// The current drive's letter ('A' to 'Z'), or '\0' when no drive is mapped. Paths without a
  /// drive designator name places on this drive.
  char currentDrive() const { return current_drive_; }

  /// Puts `protection` in force for every command, the store's included (nullptr: nothing is
  /// protected). Call before the first connection; `protection` must outlive the context.
  void SetProtection(const platform::ProtectedFiles* protection);

  /// True when clients may not read the item `application`/`key` of the file version
  /// `identity` (nullptr: not known), such as the password in the server's own settings file
  /// (see ProtectedFiles::HidesItem).
  bool HidesItem(const platform::FileIdentity* identity, std::string_view application,
                 std::string_view key) const {
    return protection_ != nullptr && protection_->HidesItem(identity, application, key);
  }

  /// The drive letter (upper case) a resolved client path names: its designator ("C:\X" -> 'C'),
  /// or the current drive when it has none ("\X"). '\0' when the designator is not a letter.
  char DriveOf(std::string_view resolved_path) const;
  /// Turns a resolved client path (see ResolvePath) into a location inside its drive's root that
  /// clients may use with at least `needed` access; the file need not exist. The one way from a
  /// client's path to a host file, for INI and file commands alike: one openat2 from the held
  /// drive root and one look at the entry (in `looked` when given, for the rest of this command
  /// to reuse instead of looking again). 0 or an errno value: ENXIO for a drive that is not
  /// mapped, EISDIR for a drive root itself, EACCES for a protected name, otherwise the confined
  /// resolution's error. `granted` (optional) receives what clients may do there (at most
  /// `needed`): a caller that would create a missing file needs kFull for that.
  int Locate(std::string_view resolved_path, platform::ClientAccess needed,
             platform::FileLocation& out, platform::InspectedEntry* looked = nullptr,
             platform::ClientAccess* granted = nullptr) const;

 private:
  IniStore& store_;
  platform::DriveMap drives_;  // not changed after construction
  char current_drive_ = '\0';
  const platform::ProtectedFiles* protection_ = nullptr;
};

/// The path inside the drive: what follows the designator, or the whole path without one.
std::string_view PathInsideDrive(std::string_view resolved_path);

}  // namespace morvalen
