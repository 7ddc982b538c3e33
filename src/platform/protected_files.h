// Host files that clients may read but not change (the server's own settings file) and host files
// that clients may not reach at all (the trap report, files that settings name).
//
// A protected file is recognised by what it is on the host, never by how a client spells a path:
// by its identity (device and inode: the one it had when it was protected and the one its name
// has now, so a file that an editor replaced stays protected), and by its name in its directory
// (the directory itself recognised by identity; names compared without regard to ASCII case, since
// a case-folding file system would take either spelling for the file). A client's location is
// checked as the entry itself and as what its symbolic links finally reach, and a directory that
// holds a protected file (at any depth) cannot be renamed or removed: moving it would put another
// file under the name the server opens.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/confined_files.h"
#include "platform/file_ops.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// What clients may do with a file, from most to least.
enum class ClientAccess : std::uint8_t {
  kFull,      ///< anything the commands allow
  kReadOnly,  ///< read it (F, S, T, V); never change, rename or remove it
  kNone,      ///< nothing at all: not read, written, renamed, removed or created
};

/// The set of protected host files. Filled once at start-up (Protect, ProtectPath); afterwards
/// only the const members are called, from any number of threads at once.
class ProtectedFiles {
 public:
  explicit ProtectedFiles(FileOps& ops = SystemFileOps()) : ops_(ops) {}
  ProtectedFiles(const ProtectedFiles&) = delete;
  ProtectedFiles& operator=(const ProtectedFiles&) = delete;

  /// Protects the entry `name` (one component) in the directory `dirfd` (AT_FDCWD: the current
  /// directory) with `access` (kReadOnly or kNone). The file need not exist yet. Returns 0, or
  /// the errno value of opening the directory (then nothing is protected).
  int Protect(int dirfd, std::string_view name, ClientAccess access);

  /// Protects the host file at `host_path` (absolute, or relative to the current directory), as
  /// Protect does with its directory and final name. EINVAL for a path without a final name.
  int ProtectPath(std::string_view host_path, ClientAccess access);

  /// What clients may do with the entry at `location`: the least of what the entry itself and
  /// the file its links finally reach allow.
  ClientAccess AccessTo(ConfinedFiles& files, const FileLocation& location) const;

  /// What clients may do with the entry `name` in the directory `dirfd` (links not followed).
  ClientAccess AccessToEntry(int dirfd, std::string_view name) const;

  /// What clients may do with the file of identity `identity` (device and inode count).
  ClientAccess AccessToFile(const FileIdentity& identity) const;

 private:
  using Id = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  struct Entry {
    std::shared_ptr<const UniqueFd> dir;
    Id dir_id;
    std::string name;
    Id file_id;  // when protected; {0, 0}: there was none
    ClientAccess access;
  };

  // The identity of the file that `entry`'s name now reaches (links followed); {0, 0}: none.
  Id CurrentFileId(const Entry& entry) const;
  ClientAccess AccessToId(Id id) const;

  FileOps& ops_;
  std::vector<Entry> entries_;
  std::vector<Id> holders_;  // directories holding protected files: each one's and their parents
};

}  // namespace morvalen::platform
