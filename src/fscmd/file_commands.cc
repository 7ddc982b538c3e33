/*
 * Makes, renames and deletes entries on the client's drives. Each operation builds a full path
 * from the working directory, refuses one that was cut, has the context locate it with full client
 * access, and only then changes the disk. The command handlers copy the argument into a field and
 * answer "+" only when every step succeeded.
 */
#include "fscmd/file_commands.h"

#include <algorithm>
#include <string>

#include "fscmd/path_resolution.h"
#include "platform/directory_search.h"
#include "platform/entry_changes.h"
#include "session/reply.h"

namespace morvalen {
namespace {

// The empty test comes first because back() on an empty view is undefined.
bool EndsWithSeparator(const Field& path) {
  return !path.empty() && IsPathSeparator(path.View().back());
}

}  // namespace

bool MakeDirectory(const CommandContext& context, const Field& workingDir, const Field& name) {
  if (name.empty() || name.cut() || HoldsControlByte(name.View())) return false;
  Field path;
  JoinDirectoryName(workingDir, name, path);
  if (path.cut()) return false;
  platform::FileLocation location;
  // A directory under a protected name would keep the server from writing that file.
  if (context.Locate(path.View(), platform::ClientAccess::kFull, location) != 0) return false;
  return platform::MakeDirectoryAt(context.files().ops(), location) == 0;
}

bool RenameEntry(const CommandContext& context, const Field& workingDir, Field& source,
                 Field& target) {
  // Taken before the target is resolved in place, so it judges the name as the client sent it.
  const bool bad_name = HoldsControlByte(target.View());
  ResolvePathInPlace(workingDir, source);
  ResolvePathInPlace(workingDir, target);
  // A cut field no longer holds the whole path, so going on could touch a different entry.
  if (bad_name || source.cut() || target.cut()) return false;
  if (EndsWithSeparator(source) || EndsWithSeparator(target)) return false;
  const char drive = context.DriveOf(source.View());
  // Both paths must be on one drive; a source on C: with a target on D: is refused before anything
  // is located.
  if (drive == '\0' || context.DriveOf(target.View()) != drive) return false;
  platform::FileLocation from;
  platform::FileLocation to;
  if (context.Locate(source.View(), platform::ClientAccess::kFull, from) != 0 ||
      context.Locate(target.View(), platform::ClientAccess::kFull, to) != 0) {
    return false;
  }
  return platform::RenameNoReplace(context.files().ops(), from, to) == 0;
}

bool DeleteEntry(const CommandContext& context, const Field& workingDir, Field& name) {
  ResolvePathInPlace(workingDir, name);
  if (name.cut() || EndsWithSeparator(name)) return false;
  platform::FileLocation location;
  if (context.Locate(name.View(), platform::ClientAccess::kFull, location) != 0) return false;
  platform::ConfinedFiles& files = context.files();
  platform::EntryStatus status;
  if (platform::StatEntryItself(files.ops(), location, status) != 0) return false;
  // Directories branch off before the read-only test, which therefore applies only to other
  // entries.
  if (status.directory) return platform::RemoveDirectoryAt(files.ops(), location) == 0;
  if (status.read_only) return false;
  return platform::RemoveFileAt(files.ops(), location) == 0;
}

void MakeDirectoryCommand(Session& session, std::string_view argument) {
  Field name;
  CopyArgument(argument, name);
  Reply(session, MakeDirectory(session.context, session.workingDir, name) ? "+" : "-");
}

void RenameCommand(Session& session, std::string_view argument) {
  Field target;
  CopyArgument(argument, target);
  // The source is the session's own application field, passed by reference and resolved in place,
  // so it stays changed after the command, even when the rename is refused.
  Reply(session,
        RenameEntry(session.context, session.workingDir, session.application, target) ? "+" : "-");
}

void DeleteCommand(Session& session, std::string_view argument) {
  Field name;
  CopyArgument(argument, name);
  Reply(session, DeleteEntry(session.context, session.workingDir, name) ? "+" : "-");
}

}  // namespace morvalen
