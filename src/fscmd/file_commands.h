// Changing the file system: M (make a directory), R (rename or move), X (delete).
//
// Every name is resolved inside its drive (CommandContext::Locate): nothing outside a drive's root
// is created, moved or removed, and a symbolic link is moved or removed itself, never its target.
#pragma once

#include <string_view>

#include "session/session.h"

namespace morvalen {

/// Creates the directory `name` names relative to `workingDir` (JoinDirectoryName). False for an
/// empty name, a name holding a byte below 0x20 or 0x7F (no listing could show it), a name or
/// joined path that does not fit 512 bytes, an existing entry, or a place that cannot be reached.
bool MakeDirectory(const CommandContext& context, const Field& workingDir, const Field& name);

/// Resolves `source` and `target` in place against `workingDir` (ResolvePathInPlace; `source`
/// keeps its resolved value whatever the outcome) and moves the source to the target. Refused:
/// a target that exists (never replaced), a move between two drives, a source or target that
/// ends with a separator (a name that ends so names no entry to move), a target holding a byte
/// below 0x20 or 0x7F, and a source or target that does not fit 512 bytes (alone or joined).
bool RenameEntry(const CommandContext& context, const Field& workingDir, Field& source,
                 Field& target);

/// Resolves `name` in place against `workingDir` and deletes that entry: an empty directory, or
/// anything else that is not a read-only file (a link goes itself). Wildcards are not expanded:
/// the name is taken as it is. Refused: a read-only file, a directory that is not empty, and a
/// name that ends with a separator (so an empty name never deletes the working directory), and
/// a name that does not fit 512 bytes (alone or joined).
bool DeleteEntry(const CommandContext& context, const Field& workingDir, Field& name);

/// M: MakeDirectory with the argument (as received); "+" or "-".
void MakeDirectoryCommand(Session& session, std::string_view argument);

/// R: RenameEntry from the session's `application` to the argument; "+" or "-".
void RenameCommand(Session& session, std::string_view argument);

/// X: DeleteEntry of the argument; "+" or "-".
void DeleteCommand(Session& session, std::string_view argument);

}  // namespace morvalen
