#include "platform/entry_changes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace morvalen::platform {
namespace {

template <typename Call>
int RetryCall(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

}  // namespace

int MakeDirectoryAt(const FileLocation& location) {
  if (!location.valid()) return EBADF;
  return RetryCall([&] { return ::mkdirat(location.dir_fd(), location.name().c_str(), 0777); });
}

int RenameNoReplace(const FileLocation& from, const FileLocation& to) {
  if (!from.valid() || !to.valid()) return EBADF;
  return RetryCall([&] {
    return ::renameat2(from.dir_fd(), from.name().c_str(), to.dir_fd(), to.name().c_str(),
                       RENAME_NOREPLACE);
  });
}

int RemoveDirectoryAt(FileOps& ops, const FileLocation& location) {
  if (!location.valid()) return EBADF;
  return -ops.UnlinkAt(location.dir_fd(), location.name(), AT_REMOVEDIR);
}

int RemoveFileAt(FileOps& ops, const FileLocation& location) {
  if (!location.valid()) return EBADF;
  return -ops.UnlinkAt(location.dir_fd(), location.name(), 0);
}

}  // namespace morvalen::platform
