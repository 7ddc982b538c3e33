// The seam through which every file-system call of the confined file access layer goes.
//
// Production code uses PosixFileOps; tests put a double in its place (see
// platform/testing/failing_file_ops.h) to make any one call fail with a chosen error, so that every
// failure path above it can be exercised. Each call is one system call (plus EINTR retries).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace morvalen::platform {

/// The kinds of call the seam offers; a test double may filter on them.
enum class FileOpKind : std::uint8_t {
  kOpenAt2,
  kOpenAt,
  kPread,
  kWrite,
  kFsync,
  kFstat,
  kFstatAt,
  kRenameAt,
  kUnlinkAt,
  kFchmod,
  kFchown,
  kReadLinkAt,
  kLock,
  kMkdirAt,
  kRenameAt2,
  kGetDents,
};

/// File-system calls on descriptors. Every call returns a value >= 0 on success and the negated
/// errno value on failure (never -1 with errno), so callers need not read errno. Thread-safe: calls
/// may come from any number of threads at once.
class FileOps {
 public:
  virtual ~FileOps() = default;

  /// openat2(2) with the given RESOLVE_* flags; returns a new descriptor (O_CLOEXEC is added).
  virtual int OpenAt2(int dirfd, const std::string& path, int flags, mode_t mode,
                      std::uint64_t resolve) = 0;
  /// openat(2); returns a new descriptor (O_CLOEXEC is added).
  virtual int OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) = 0;
  /// pread(2): bytes read (0 at end of file).
  virtual ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) = 0;
  /// write(2): bytes written (possibly fewer than count).
  virtual ssize_t Write(int fd, const void* buffer, std::size_t count) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Fstat(int fd, struct stat& status) = 0;
  virtual int FstatAt(int dirfd, const std::string& name, struct stat& status, int flags) = 0;
  virtual int RenameAt(int old_dirfd, const std::string& old_name, int new_dirfd,
                       const std::string& new_name) = 0;
  virtual int UnlinkAt(int dirfd, const std::string& name, int flags) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
  /// readlinkat(2) into `target` (any length).
  virtual int ReadLinkAt(int dirfd, const std::string& name, std::string& target) = 0;
  /// Takes the exclusive open-file-description lock (F_OFD_SETLKW) on the whole file, waiting as
  /// long as another description holds it. The lock lasts until the description is closed.
  virtual int LockExclusive(int fd) = 0;
  /// mkdirat(2).
  virtual int MkdirAt(int dirfd, const std::string& name, mode_t mode) = 0;
  /// renameat2(2) with RENAME_* `flags`.
  virtual int RenameAt2(int old_dirfd, const std::string& old_name, int new_dirfd,
                        const std::string& new_name, unsigned flags) = 0;
  /// getdents64(2): fills `buffer` with the directory's next records (struct dirent64); bytes
  /// filled, 0 at the end of the directory.
  virtual ssize_t GetDents(int fd, void* buffer, std::size_t count) = 0;
};

/// The real system calls.
class PosixFileOps final : public FileOps {
 public:
  int OpenAt2(int dirfd, const std::string& path, int flags, mode_t mode,
              std::uint64_t resolve) override;
  int OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) override;
  ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) override;
  ssize_t Write(int fd, const void* buffer, std::size_t count) override;
  int Fsync(int fd) override;
  int Fstat(int fd, struct stat& status) override;
  int FstatAt(int dirfd, const std::string& name, struct stat& status, int flags) override;
  int RenameAt(int old_dirfd, const std::string& old_name, int new_dirfd,
               const std::string& new_name) override;
  int UnlinkAt(int dirfd, const std::string& name, int flags) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int ReadLinkAt(int dirfd, const std::string& name, std::string& target) override;
  int LockExclusive(int fd) override;
  int MkdirAt(int dirfd, const std::string& name, mode_t mode) override;
  int RenameAt2(int old_dirfd, const std::string& old_name, int new_dirfd,
                const std::string& new_name, unsigned flags) override;
  ssize_t GetDents(int fd, void* buffer, std::size_t count) override;
};

/// The process-wide PosixFileOps.
FileOps& SystemFileOps();

}  // namespace morvalen::platform
