// The names of the INI store's temporary files, and the removal of those that a crash left.
//
// A replacement writes the new content to a temporary file beside its target and renames it over
// the target. The temporary name is hidden (a leading dot) and recognisable (".store-tmp" at the
// end), so that listings leave it out, and holds 16 random hexadecimal digits, created with
// O_EXCL: no client can predict the name, so nothing a client creates beforehand (a file or a
// directory of any name) can stop a write. Temporary files are created and removed only under the
// target's exclusive lock; one of the target's found while holding that lock was left by a crash.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace morvalen::platform {

/// A fresh temporary name for the file `target` (one component): "." + `target` + "." + 16 random
/// hexadecimal digits + ".store-tmp"; for a target too long for that, a prefix of it and a hash
/// of the whole name take its place. Never longer than 255 bytes.
std::string RandomTemporaryName(std::string_view target);

/// True for a name of the store's temporary form (a leading dot and ".store-tmp" at the end).
bool IsTemporaryName(std::string_view name);

/// True when `name` is a temporary name of `target`: one that RandomTemporaryName gives for it,
/// or the fixed name ("." + `target` + ".store-tmp") that earlier versions used.
bool IsTemporaryNameOf(std::string_view target, std::string_view name);

/// Removes the temporary files of `target` from the directory `dirfd` (one pass over the
/// directory; directories and anything that cannot be removed stay). Call only while holding the
/// target's exclusive lock: then no writer of the store is using any of them.
void RemoveStaleTemporaries(FileOps& ops, int dirfd, std::string_view target);

}  // namespace morvalen::platform
