// Creating, renaming and removing directory entries at confined locations.
//
// Each call acts on the final name of a FileLocation (see confined_files.h), in the directory that
// confined resolution reached, with the *at() calls: the name is one component, so nothing is
// created, moved or removed outside the location's directory, and a symbolic link at the name is
// acted on itself, never on its target. Every call returns 0 or an errno value, and is
// thread-safe.
#pragma once

#include "platform/confined_files.h"
#include "platform/file_ops.h"

namespace morvalen::platform {

/// Creates the directory at `location`, mode 0777 less the umask. EEXIST when anything (a
/// dangling link included) already has the name.
int MakeDirectoryAt(FileOps& ops, const FileLocation& location);

/// Moves the entry at `from` to `to` and never replaces anything: EEXIST when `to` exists
/// (renameat2 with RENAME_NOREPLACE; a file system without it answers EINVAL and nothing moves).
int RenameNoReplace(FileOps& ops, const FileLocation& from, const FileLocation& to);

/// Removes the empty directory at `location` (ENOTEMPTY otherwise, ENOTDIR for a non-directory).
int RemoveDirectoryAt(FileOps& ops, const FileLocation& location);

/// Removes the non-directory entry at `location` (a link goes itself; EISDIR for a directory).
int RemoveFileAt(FileOps& ops, const FileLocation& location);

}  // namespace morvalen::platform
