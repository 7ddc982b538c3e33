// Confined file access: the only way client-named files are reached on the host.
//
// A FileLocation names a file as a directory descriptor plus a name inside it, found by resolving
// a path relative to a root directory descriptor with openat2(RESOLVE_IN_ROOT |
// RESOLVE_NO_MAGICLINKS): "..", absolute and relative symbolic links all stay below the root, as
// they would for a process whose root is that directory. Symbolic links at the final name are
// followed by the same rules (so a link inside a drive reaches its target inside the drive), and
// replacements go to the link's target, leaving the link in place.
//
// Replacement is crash-safe: the new content goes to a hidden temporary file in the target's
// directory under a name no client can predict (see platform/store_temporary.h), is flushed,
// renamed over the target, and the directory is flushed. Temporary files are created and removed
// only under the target's exclusive OFD lock, so one found while holding it was left by a crash
// and is removed.
//
// Every call reports 0 on success or an errno value (positive) on failure. All calls are
// thread-safe; a FileLocation may be copied and used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/store_temporary.h"
#include "platform/unique_fd.h"

namespace morvalen::platform {

/// What identifies one version of a file: replacing or changing it changes at least one field
/// (except for changes within one timestamp tick that keep the size; see ProfileCache).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// A root directory descriptor below which paths are resolved. Copies share the descriptor.
struct ConfinedRoot {
  std::shared_ptr<const UniqueFd> fd;
  bool valid() const { return fd && fd->valid(); }
};

/// A file named by a resolved directory and a name inside it (the file need not exist).
class FileLocation {
 public:
  FileLocation() = default;
  bool valid() const { return dir_ != nullptr; }
  /// The final name inside the directory.
  const std::string& name() const { return name_; }
  /// The directory's path relative to the root, as it was resolved ("." for the root itself).
  const std::string& dir_path() const { return dir_path_; }
  /// The directory descriptor (valid while this location lives).
  int dir_fd() const { return dir_ ? dir_->get() : -1; }

 private:
  friend class ConfinedFiles;
  std::shared_ptr<const UniqueFd> root_;
  std::shared_ptr<const UniqueFd> dir_;
  std::string dir_path_;
  std::string name_;
  std::uint64_t resolve_ = 0;  // RESOLVE_* flags for paths below root_
};

/// The identity that `status` describes.
FileIdentity IdentityOf(const struct stat& status);

/// What one look at a location found (see ConfinedFiles::Inspect): the entry itself and what its
/// symbolic links finally reach. For a name that is no link, one stat gave both.
struct InspectedEntry {
  /// The entry's own status (links not followed); st_mode 0 when nothing is there.
  struct stat entry {};
  /// The status of what the links finally reach (the entry's own when it is no link); st_mode 0
  /// when nothing is there.
  struct stat reached {};
  /// Where the links finally lead; empty (invalid) when the entry is no link.
  FileLocation link_target;

  bool exists() const { return reached.st_mode != 0; }
  bool regular() const { return S_ISREG(reached.st_mode); }
  /// The identity of what the links reach (meaningful when it exists).
  FileIdentity identity() const { return IdentityOf(reached); }
  /// The location that names what the links reach: `location` itself when it is no link.
  const FileLocation& TargetOf(const FileLocation& location) const {
    return link_target.valid() ? link_target : location;
  }
};

/// A regular file opened for reading.
struct OpenedFile {
  UniqueFd fd;
  FileIdentity identity;
  /// CLOCK_REALTIME in nanoseconds, taken just before `identity` was read.
  std::int64_t checked_at_ns = 0;
};

/// A regular file opened for writing and held under its exclusive OFD lock until destroyed.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(LockedFile&&) = default;
  LockedFile& operator=(LockedFile&&) = default;

  int fd() const { return fd_.get(); }
  /// The directory and the name under which the file was locked (its links already followed).
  int dir_fd() const { return dir_ ? dir_->get() : -1; }
  const std::string& name() const { return name_; }
  const FileIdentity& identity() const { return identity_; }
  std::int64_t checked_at_ns() const { return checked_at_ns_; }
  /// The file's status as locked (its link count tells whether other names reach it).
  const struct stat& status() const { return status_; }

 private:
  friend class ConfinedFiles;
  UniqueFd fd_;  // holds the lock
  std::shared_ptr<const UniqueFd> dir_;
  std::string name_;
  FileIdentity identity_;
  std::int64_t checked_at_ns_ = 0;
  struct stat status_ {};
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  struct stat directory_ {};  // of dir_; st_ino 0 when not known
};

class ConfinedFiles {
 public:
  /// Links followed at most this many times while resolving one name.
  static constexpr int kMaxLinkHops = 40;

  explicit ConfinedFiles(FileOps& ops = SystemFileOps()) : ops_(ops) {}

  FileOps& ops() const { return ops_; }

  /// Opens `host_path` (absolute) as a confining root directory.
  int OpenRoot(const std::string& host_path, ConfinedRoot& out);

  /// Resolves a client path below `root`. Both "/" and "\" separate components; repeated
  /// separators count as one; a leading separator means the root. Fails with EISDIR when the path
  /// names the root itself or ends in "." or "..", EINVAL for a NUL byte, and with the resolution's
  /// error (ENOENT, ENOTDIR, ELOOP, EACCES...) when the directory part cannot be reached.
  int Locate(const ConfinedRoot& root, std::string_view path, FileLocation& out);

  /// A location in a trusted host directory (for instance the server's own data directory):
  /// `dirfd` is borrowed (AT_FDCWD for the current directory); `name` is one component. Links at
  /// the name are followed without confinement.
  int LocateTrusted(int dirfd, std::string_view name, FileLocation& out);
  /// LocateTrusted in the process's current directory.
  int LocateInCurrentDirectory(std::string_view name, FileLocation& out) {
    return LocateTrusted(AT_FDCWD, name, out);
  }

  /// Follows links at the final name of `location` as every open does, confined alike: `target`
  /// names what they finally reach (the name itself when it is no link), `final` receives its
  /// status, st_mode 0 when nothing is there.
  int FollowLinks(const FileLocation& location, FileLocation& target, struct stat& final) {
    return ResolveTarget(location, target, final);
  }

  /// Looks at the entry at `location` and follows its links (confined alike), with one stat when
  /// the entry is no link. 0 also when nothing is there (then `out.exists()` is false); the
  /// resolution's error when a link cannot be followed. A command that takes this look once may
  /// reuse it for the rest of the command (the protection check, the cache lookup) instead of
  /// looking again; it says nothing about the file at any later moment.
  int Inspect(const FileLocation& location, InspectedEntry& out);

  /// The identity of the regular file at `location` (after its links), without opening it: two
  /// system calls fewer than OpenForRead, for callers that hold a copy of a version of the file
  /// and only need to know whether it is still the current one. ENOENT when there is none;
  /// EINVAL when it is not a regular file (a directory gives EISDIR).
  int StatFile(const FileLocation& location, FileIdentity& out);

  /// Opens the existing regular file at `location` for reading. ENOENT when there is none;
  /// EINVAL when it is not a regular file (a directory gives EISDIR).
  int OpenForRead(const FileLocation& location, OpenedFile& out);

  /// OpenForRead with the look at `location` that the command took already (Inspect, in this
  /// command), which saves its stat; a file that changed since is found again by name.
  int OpenForRead(const FileLocation& location, const InspectedEntry& looked, OpenedFile& out);

  /// Opens the file at `location` for reading, creating it empty (mode 0666 less the umask) when
  /// it does not exist; a new file's directory is flushed.
  int CreateOrOpen(const FileLocation& location, OpenedFile& out);
  /// CreateOrOpen with the command's own look at `location` (see OpenForRead).
  int CreateOrOpen(const FileLocation& location, const InspectedEntry& looked, OpenedFile& out);

  /// Reads the whole file from offset 0. EFBIG when it holds more than `limit` bytes.
  /// `expected_size` (the size its identity gave) sizes the buffer; the file may have changed
  /// since, and is read to its end whatever its size.
  int ReadAll(int fd, std::uint64_t limit, std::uint64_t expected_size, std::string& out);

  /// Opens the existing file at `location` for writing and takes its exclusive lock, re-checking
  /// after the lock that the name still refers to the locked file (a writer that replaced it in
  /// the meantime makes this retry with the new file). Removes the target's stale temporary files
  /// (one pass over its directory, the first time this object locks the target). EACCES
  /// for a file whose owner has no write permission, also when this process could write it.
  int LockForUpdate(const FileLocation& location, LockedFile& out);
  /// LockForUpdate with the command's own look at `location` (see OpenForRead).
  int LockForUpdate(const FileLocation& location, const InspectedEntry& looked, LockedFile& out);

  /// Atomically replaces the locked file's content with `bytes`, keeping its permission bits (and
  /// owner and group where allowed). With `durable`, the data and the directory are flushed
  /// before success is reported. On failure before the rename the old file is untouched and no
  /// temporary file remains; a failure of the final directory flush is reported although the
  /// rename took place. `new_identity` (optional) receives the new file's identity. The temporary
  /// file gets a fresh random name (O_EXCL; another one when that name is taken).
  int Replace(LockedFile& file, std::string_view bytes, bool durable,
              FileIdentity* new_identity = nullptr);

 private:
  int LocateBelow(const std::shared_ptr<const UniqueFd>& root, std::uint64_t resolve,
                  std::string path, FileLocation& out);
  // Follows links at the final name until it names something that is not a link (or nothing).
  // `final` receives what the target's name referred to then; st_mode 0 when nothing.
  int ResolveTarget(const FileLocation& location, FileLocation& target, struct stat& final);
  // Follows links from `location`, whose own status (links not followed) is `entry`.
  int FollowFrom(const FileLocation& location, const struct stat& entry, FileLocation& target,
                 struct stat& final);
  // The target and its status for one attempt: from `looked` on the first, when given.
  int StartAttempt(const FileLocation& location, const InspectedEntry* looked, int attempt,
                   FileLocation& target, struct stat& found);
  int OpenTarget(const FileLocation& location, const InspectedEntry* looked, int flags,
                 OpenedFile& out, bool* created);
  int LockTarget(const FileLocation& location, const InspectedEntry* looked, LockedFile& out);

  FileOps& ops_;
  TemporarySweeps sweeps_;  // targets searched for stale temporary files already
};

}  // namespace morvalen::platform
