// A FileOps double that fails one chosen call, for tests of failure paths.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_ops.h"

namespace morvalen::platform {

/// Passes every call to a real FileOps, except that the Nth call after Arm (counting only calls of
/// one kind when a kind is given) fails with the chosen errno instead, without reaching the file
/// system. Counting is thread-safe; a test normally drives it from one thread.
class FailingFileOps final : public FileOps {
 public:
  explicit FailingFileOps(FileOps& real = SystemFileOps()) : real_(real) {}

  /// From now on, the `n`th matching call (1 = the next) fails with `error`; later calls pass.
  void Arm(std::uint64_t n, int error, std::optional<FileOpKind> kind = std::nullopt) {
    kind_ = kind;
    error_ = error;
    seen_ = 0;
    fail_at_ = n;
    failed_ = false;
  }
  void Disarm() { fail_at_ = 0; }
  /// True once the armed failure has been delivered.
  bool failed() const { return failed_; }
  /// Matching calls seen since Arm.
  std::uint64_t seen() const { return seen_; }
  /// Kind of the call that failed (valid when failed()).
  FileOpKind failed_kind() const { return failed_kind_; }

  int OpenAt2(int dirfd, const std::string& path, int flags, mode_t mode,
              std::uint64_t resolve) override {
    if (Fail(FileOpKind::kOpenAt2)) return -error_;
    return real_.OpenAt2(dirfd, path, flags, mode, resolve);
  }
  int OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) override {
    if (Fail(FileOpKind::kOpenAt)) return -error_;
    return real_.OpenAt(dirfd, name, flags, mode);
  }
  ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) override {
    if (Fail(FileOpKind::kPread)) return -error_;
    return real_.Pread(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, std::size_t count) override {
    if (Fail(FileOpKind::kWrite)) return -error_;
    return real_.Write(fd, buffer, count);
  }
  int Fsync(int fd) override {
    if (Fail(FileOpKind::kFsync)) return -error_;
    return real_.Fsync(fd);
  }
  int Fstat(int fd, struct stat& status) override {
    if (Fail(FileOpKind::kFstat)) return -error_;
    return real_.Fstat(fd, status);
  }
  int FstatAt(int dirfd, const std::string& name, struct stat& status, int flags) override {
    if (Fail(FileOpKind::kFstatAt)) return -error_;
    return real_.FstatAt(dirfd, name, status, flags);
  }
  int RenameAt(int old_dirfd, const std::string& old_name, int new_dirfd,
               const std::string& new_name) override {
    if (Fail(FileOpKind::kRenameAt)) return -error_;
    return real_.RenameAt(old_dirfd, old_name, new_dirfd, new_name);
  }
  int UnlinkAt(int dirfd, const std::string& name, int flags) override {
    if (Fail(FileOpKind::kUnlinkAt)) return -error_;
    return real_.UnlinkAt(dirfd, name, flags);
  }
  int Fchmod(int fd, mode_t mode) override {
    if (Fail(FileOpKind::kFchmod)) return -error_;
    return real_.Fchmod(fd, mode);
  }
  int Fchown(int fd, uid_t owner, gid_t group) override {
    if (Fail(FileOpKind::kFchown)) return -error_;
    return real_.Fchown(fd, owner, group);
  }
  int ReadLinkAt(int dirfd, const std::string& name, std::string& target) override {
    if (Fail(FileOpKind::kReadLinkAt)) return -error_;
    return real_.ReadLinkAt(dirfd, name, target);
  }
  int LockExclusive(int fd) override {
    if (Fail(FileOpKind::kLock)) return -error_;
    return real_.LockExclusive(fd);
  }
  int MkdirAt(int dirfd, const std::string& name, mode_t mode) override {
    if (Fail(FileOpKind::kMkdirAt)) return -error_;
    return real_.MkdirAt(dirfd, name, mode);
  }
  int RenameAt2(int old_dirfd, const std::string& old_name, int new_dirfd,
                const std::string& new_name, unsigned flags) override {
    if (Fail(FileOpKind::kRenameAt2)) return -error_;
    return real_.RenameAt2(old_dirfd, old_name, new_dirfd, new_name, flags);
  }
  ssize_t GetDents(int fd, void* buffer, std::size_t count) override {
    if (Fail(FileOpKind::kGetDents)) return -error_;
    return real_.GetDents(fd, buffer, count);
  }

 private:
  bool Fail(FileOpKind kind) {
    if (fail_at_ == 0 || (kind_ && *kind_ != kind)) return false;
    if (++seen_ != fail_at_) return false;
    failed_ = true;
    failed_kind_ = kind;
    return true;
  }

  FileOps& real_;
  std::optional<FileOpKind> kind_;
  int error_ = EIO;
  std::atomic<std::uint64_t> seen_{0};
  std::atomic<std::uint64_t> fail_at_{0};
  std::atomic<bool> failed_{false};
  FileOpKind failed_kind_ = FileOpKind::kOpenAt;
};

}  // namespace morvalen::platform
