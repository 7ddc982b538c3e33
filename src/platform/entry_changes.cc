/*
 * Checks each location first, giving EBADF without a system call, then makes one FileOps call on
 * its directory descriptor and name; negating the result turns the seam's -EEXIST into EEXIST and
 * leaves 0 as it is.
 */
#include "platform/entry_changes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace morvalen::platform {

int MakeDirectoryAt(FileOps& ops, const FileLocation& location) {
  if (!location.valid()) return EBADF;
  return -ops.MkdirAt(location.dir_fd(), location.name(), 0777);
}

int RenameNoReplace(FileOps& ops, const FileLocation& from, const FileLocation& to) {
  if (!from.valid() || !to.valid()) return EBADF;
  return -ops.RenameAt2(from.dir_fd(), from.name(), to.dir_fd(), to.name(), RENAME_NOREPLACE);
}

int RemoveDirectoryAt(FileOps& ops, const FileLocation& location) {
  if (!location.valid()) return EBADF;
  // Without AT_REMOVEDIR, unlinkat refuses directories.
  return -ops.UnlinkAt(location.dir_fd(), location.name(), AT_REMOVEDIR);
}

int RemoveFileAt(FileOps& ops, const FileLocation& location) {
  if (!location.valid()) return EBADF;
  return -ops.UnlinkAt(location.dir_fd(), location.name(), 0);
}

}  // namespace morvalen::platform
