// Keeping a host file that holds a secret (the server's settings file, with its password) to its
// owner.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace morvalen::platform {

/// Makes the regular file `name` (one component, links followed) in the directory `dirfd`
/// (AT_FDCWD: the current directory) readable and writable by its owner only (mode 0600),
/// whatever its mode was. With `give_to_directory_owner` (a file just created, say by the
/// superuser for a service that runs as the directory's owner), it first gets the owner and group
/// of the directory, where this process may give them. 0 or an errno value (EINVAL: not a regular
/// file).
int RestrictToOwner(int dirfd, std::string_view name, bool give_to_directory_owner);

/// The permission bits of the file `name` (links followed) in `dirfd`: 0 or an errno value.
int FilePermissions(int dirfd, std::string_view name, mode_t& permissions);

}  // namespace morvalen::platform
