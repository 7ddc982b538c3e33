#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace morvalen::platform {

int RestrictToOwner(int dirfd, std::string_view name, bool give_to_directory_owner) {
  const std::string component(name);
  // O_NONBLOCK: a FIFO put at the name must not block the open.
  const UniqueFd file(::openat(dirfd, component.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (give_to_directory_owner) {
    struct stat directory {};
    if (::fstatat(dirfd, ".", &directory, 0) != 0) return errno;
    // Only a privileged process may give a file away; otherwise it stays this process's own.
    if ((directory.st_uid != status.st_uid || directory.st_gid != status.st_gid) &&
        ::fchown(file.get(), directory.st_uid, directory.st_gid) != 0 && errno != EPERM) {
      return errno;
    }
  }
  // After chown, which may clear set-id bits: the mode is exactly 0600.
  if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) return errno;
  return 0;
}

int FilePermissions(int dirfd, std::string_view name, mode_t& permissions) {
  const std::string component(name);
  struct stat status {};
  if (::fstatat(dirfd, component.c_str(), &status, 0) != 0) return errno;
  permissions = status.st_mode & 07777;
  return 0;
}

}  // namespace morvalen::platform
