/*
 * Moves a session to another working directory: the client's path is resolved into a separate
 * candidate, looked up on its drive, and written to the session only once accepted.
 */
#include "fscmd/change_directory.h"

#include <string>

#include "fscmd/entry_search.h"
#include "fscmd/path_resolution.h"
#include "session/reply.h"

namespace morvalen {

bool ChangeDirectory(const CommandContext& context, Field& workingDir, Field& name) {
  Field candidate;
  ResolvePath(workingDir, name, candidate);
  if (candidate.cut()) return false;
  std::string_view path = candidate.View();
  // The search refuses a path ending in a separator, and the final assignment puts one back.
  if (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
  if (path.size() + 1 > kFieldSize) return false;  // no room for the final "\"
  // "C:\" arrives here as "C:", which the search would refuse for having no last component.
  const bool bare_designator = path.size() == 2 && path[1] == ':';
  if (!path.empty() && !bare_designator) {
    DirEntry entry;
    const bool directory =
        FindFirstEntry(context, path, true, entry) && (entry.attributes & kFileDirectory) != 0;
    EndSearch(entry);
    if (!directory) return false;
  }
  workingDir.Assign(std::string(path) + "\\");
  return true;
}

void ChangeDirectoryCommand(Session& session, std::string_view argument) {
  Field name;
  CopyArgument(argument, name);
  Reply(session, ChangeDirectory(session.context, session.workingDir, name) ? "+" : "-");
}

}  // namespace morvalen
