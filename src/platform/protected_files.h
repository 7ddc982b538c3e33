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
//
// The checks of a command cost no system call in the common case: the command's own stat of its
// entry gives the identity and the link count. The name is compared first (the directory's
// identity is taken only when the name is a protected one); the identity is compared with the one
// each protected file had when it was protected and with the one its name reached when last
// looked at (at most about once a second, by whichever check finds that due). Only when that
// cannot decide is every protected name looked at again: a regular file with one link that is
// not at a protected name is not the file any protected name reaches now, since its one name is
// not theirs; other files (more than one link, directories, devices), and every file while some
// protected name is a symbolic link, are compared with what the protected names reach now.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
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

  /// An item of an INI file (application and key names, byte for byte).
  struct Item {
    std::string application;
    std::string key;
  };

  /// Protects the entry `name` (one component) in the directory `dirfd` (AT_FDCWD: the current
  /// directory) with `access` (kReadOnly or kNone). The file need not exist yet. Clients may
  /// not read the `hidden` items of it either (its secrets, in a file they may read). Returns
  /// 0, or the errno value of opening the directory (then nothing is protected).
  int Protect(int dirfd, std::string_view name, ClientAccess access, std::vector<Item> hidden = {});

  /// Protects the host file at `host_path` (absolute, or relative to the current directory), as
  /// Protect does with its directory and final name. EINVAL for a path without a final name.
  int ProtectPath(std::string_view host_path, ClientAccess access);

  /// What clients may do with the entry at `location`: the least of what the entry itself and
  /// the file its links finally reach allow. One stat of the entry (ConfinedFiles::Inspect) and,
  /// commonly, no other system call.
  ClientAccess AccessTo(ConfinedFiles& files, const FileLocation& location) const;

  /// AccessTo with the look that the command took already: `found` is what
  /// ConfinedFiles::Inspect gave for `location` in this command. Commonly no system call.
  ClientAccess AccessTo(const FileLocation& location, const InspectedEntry& found) const;

  /// What clients may do with the file `locked` (its name, its identity and the status taken
  /// when it was locked). Commonly no system call.
  ClientAccess AccessToLocked(const LockedFile& locked) const;

  /// What clients may do with the entry `name` in the directory `dirfd` (links not followed).
  ClientAccess AccessToEntry(int dirfd, std::string_view name) const;

  /// True when clients may not read the item `application`/`key` of the file of `identity`
  /// (nullptr: a version whose identity is not known): an item that Protect hid, in the file
  /// that was protected or the one its name reaches now. Compares the names first: for any other
  /// item no system call; for a hidden one, one stat of the protected name.
  bool HidesItem(const FileIdentity* identity, std::string_view application,
                 std::string_view key) const;

  /// What clients may do with the file of identity `identity` (device and inode count). Knowing
  /// neither name nor link count, this looks at every protected name; prefer the calls above.
  ClientAccess AccessToFile(const FileIdentity& identity) const;

  /// How long the identities that the protected names reach are used before they are looked at
  /// again (zero: at every check). Call before the checks start.
  void SetRefreshInterval(std::chrono::nanoseconds interval) { refresh_ns_ = interval.count(); }
  static constexpr std::chrono::milliseconds kDefaultRefreshInterval{1000};

 private:
  using Id = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  struct Entry {
    std::shared_ptr<const UniqueFd> dir;
    Id dir_id;
    std::string name;
    Id file_id;  // when protected; {0, 0}: there was none
    ClientAccess access;
    std::vector<Item> hidden;
  };

  // What an entry's name reached when last looked at, read and written as a sequence lock: the
  // one thread that claimed the refresh writes, checks read without waiting.
  struct Seen {
    std::atomic<std::uint32_t> sequence{0};  // odd while being written
    std::atomic<std::uint64_t> device{0};
    std::atomic<std::uint64_t> inode{0};
    std::atomic<bool> link{false};  // the protected name itself was a symbolic link
  };
  static constexpr std::size_t kMaxSeen = 64;

  // The identity of the file that `entry`'s name now reaches (links followed); {0, 0}: none.
  Id CurrentFileId(const Entry& entry) const;
  ClientAccess AccessToId(Id id) const;
  // What clients may do with the entry `name` in `dirfd` whose own status is `status` (st_mode
  // 0: nothing there); see the file comment for when this makes system calls.
  ClientAccess AccessToStatus(int dirfd, std::string_view name, const struct stat& status) const;
  // Looks at the protected names again when that is due.
  void RefreshSeen() const;
  void StoreSeen(std::size_t index) const;
  // 1 when `id` is what protected entry `index` reached when last looked at, 0 when not, -1
  // when the record was being written (then the caller looks at the names itself). Sets
  // `any_link` when that entry's name was a symbolic link.
  int SeenMatches(std::size_t index, Id id, bool& any_link) const;

  FileOps& ops_;
  std::vector<Entry> entries_;
  std::vector<Id> holders_;  // directories holding protected files: each one's and their parents
  std::int64_t refresh_ns_ = std::chrono::nanoseconds(kDefaultRefreshInterval).count();
  mutable std::atomic<std::int64_t> next_refresh_ns_{0};
  mutable std::array<Seen, kMaxSeen> seen_;  // of entries_[i], for the first kMaxSeen entries
};

}  // namespace morvalen::platform
