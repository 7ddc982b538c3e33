/*
 * Passes each operation to one Linux call through a shared retry helper, which repeats interrupted
 * calls and turns the -1 and errno convention into a negated errno value. The class keeps no state
 * of its own, so one process-wide object serves all threads. Reading a link is the exception to
 * the single call: it repeats with a larger buffer until the target fits.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace morvalen::platform {
namespace {

// Runs `call` again while it fails with EINTR; returns its result, or -errno on failure.
template <typename Call>
auto Retry(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    // Repeating is harmless for partial transfers: read and write report EINTR only when no byte
    // was moved, and a short count is returned as it is.
    result = call();
  } while (result < 0 && errno == EINTR);
  // errno is read straight after the failed call, before anything else can overwrite it.
  return result < 0 ? -errno : result;
}

}  // namespace

int PosixFileOps::OpenAt2(int dirfd, const std::string& path, int flags, mode_t mode,
                          std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode without O_CREAT or O_TMPFILE.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = resolve;
  // syscall returns a long; a descriptor or a negated errno value fits in an int.
  return static_cast<int>(
      Retry([&] { return ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how); }));
}

int PosixFileOps::OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) {
  return Retry([&] { return ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode); });
}

ssize_t PosixFileOps::Pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return Retry([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t PosixFileOps::Write(int fd, const void* buffer, std::size_t count) {
  return Retry([&] { return ::write(fd, buffer, count); });
}

int PosixFileOps::Fsync(int fd) {
  return Retry([&] { return ::fsync(fd); });
}

int PosixFileOps::Fstat(int fd, struct stat& status) {
  return Retry([&] { return ::fstat(fd, &status); });
}

int PosixFileOps::FstatAt(int dirfd, const std::string& name, struct stat& status, int flags) {
  return Retry([&] { return ::fstatat(dirfd, name.c_str(), &status, flags); });
}

int PosixFileOps::RenameAt(int old_dirfd, const std::string& old_name, int new_dirfd,
                           const std::string& new_name) {
  return Retry(
      [&] { return ::renameat(old_dirfd, old_name.c_str(), new_dirfd, new_name.c_str()); });
}

int PosixFileOps::UnlinkAt(int dirfd, const std::string& name, int flags) {
  return Retry([&] { return ::unlinkat(dirfd, name.c_str(), flags); });
}

int PosixFileOps::Fchmod(int fd, mode_t mode) {
  return Retry([&] { return ::fchmod(fd, mode); });
}

int PosixFileOps::Fchown(int fd, uid_t owner, gid_t group) {
  return Retry([&] { return ::fchown(fd, owner, group); });
}

int PosixFileOps::ReadLinkAt(int dirfd, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n =
        Retry([&] { return ::readlinkat(dirfd, name.c_str(), buffer.data(), buffer.size()); });
    if (n < 0) return static_cast<int>(n);
    // readlinkat cuts a long target silently and adds no NUL, so a completely filled buffer may
    // mean a cut one. A 300-byte target first gives 256 of 256, then 300 of 512, and is accepted.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return 0;
    }
    // Ends the doubling: a target that fills even 65536 bytes is refused, and `target` keeps its
    // old value.
    if (buffer.size() >= 65536) return -ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

int PosixFileOps::LockExclusive(int fd) {
  // The zeroed struct matters: the kernel rejects open-file-description lock commands with EINVAL
  // unless l_pid is 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however it grows
  return Retry([&] { return ::fcntl(fd, F_OFD_SETLKW, &lock); });
}

int PosixFileOps::MkdirAt(int dirfd, const std::string& name, mode_t mode) {
  return Retry([&] { return ::mkdirat(dirfd, name.c_str(), mode); });
}

int PosixFileOps::RenameAt2(int old_dirfd, const std::string& old_name, int new_dirfd,
                            const std::string& new_name, unsigned flags) {
  return Retry(
      [&] { return ::renameat2(old_dirfd, old_name.c_str(), new_dirfd, new_name.c_str(), flags); });
}

ssize_t PosixFileOps::GetDents(int fd, void* buffer, std::size_t count) {
  return Retry([&] { return ::getdents64(fd, buffer, count); });
}

FileOps& SystemFileOps() {
  // Built on the first call; the language makes that initialization thread-safe.
  static PosixFileOps ops;
  return ops;
}

}  // namespace morvalen::platform
