#include "fscmd/file_commands.h"

#include <algorithm>
#include <string>

#include "fscmd/client_paths.h"
#include "fscmd/file_protection.h"
#include "fscmd/path_resolution.h"
#include "platform/directory_search.h"
#include "platform/entry_changes.h"
#include "session/reply.h"

namespace morvalen {
namespace {

bool EndsWithSeparator(const Field& path) {
  return !path.empty() && IsPathSeparator(path.View().back());
}

// A byte below 0x20 or DEL: a listing could not show a name holding one.
bool HoldsControlByte(const Field& name) {
  return std::any_of(name.View().begin(), name.View().end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

bool MakeDirectory(const Field& workingDir, const Field& name) {
  if (name.empty() || name.cut() || HoldsControlByte(name)) return false;
  const std::string_view text = name.View();
  std::string candidate(workingDir.View());
  if (workingDir.empty() || (text.size() > 1 && text[1] == ':')) {
    candidate = text;
  } else if (IsPathSeparator(text.front())) {
    candidate.resize(std::min<std::size_t>(candidate.size(), 2));
    candidate += text;
  } else {
    candidate += text;
  }
  const Field path(candidate);
  if (path.cut()) return false;
  platform::ConfinedFiles files;
  platform::FileLocation location;
  if (LocateClientFile(files, path.View(), location) != 0) return false;
  // A directory under a protected name would keep the server from writing that file.
  if (ClientAccessTo(files, location) != platform::ClientAccess::kFull) return false;
  return platform::MakeDirectoryAt(location) == 0;
}

bool RenameEntry(const Field& workingDir, Field& source, Field& target) {
  const bool bad_name = HoldsControlByte(target);
  ResolvePathInPlace(workingDir, source);
  ResolvePathInPlace(workingDir, target);
  if (bad_name || source.cut() || target.cut()) return false;
  if (EndsWithSeparator(source) || EndsWithSeparator(target)) return false;
  const char drive = DriveOfClientPath(source.View());
  if (drive == '\0' || DriveOfClientPath(target.View()) != drive) return false;
  platform::ConfinedFiles files;
  platform::FileLocation from;
  platform::FileLocation to;
  if (LocateClientFile(files, source.View(), from) != 0 ||
      LocateClientFile(files, target.View(), to) != 0) {
    return false;
  }
  if (ClientAccessTo(files, from) != platform::ClientAccess::kFull ||
      ClientAccessTo(files, to) != platform::ClientAccess::kFull) {
    return false;
  }
  return platform::RenameNoReplace(from, to) == 0;
}

bool DeleteEntry(const Field& workingDir, Field& name) {
  ResolvePathInPlace(workingDir, name);
  if (name.cut() || EndsWithSeparator(name)) return false;
  platform::ConfinedFiles files;
  platform::FileLocation location;
  if (LocateClientFile(files, name.View(), location) != 0) return false;
  if (ClientAccessTo(files, location) != platform::ClientAccess::kFull) return false;
  platform::EntryStatus status;
  if (platform::StatEntryItself(files.ops(), location, status) != 0) return false;
  if (status.directory) return platform::RemoveDirectoryAt(files.ops(), location) == 0;
  if (status.read_only) return false;
  return platform::RemoveFileAt(files.ops(), location) == 0;
}

void MakeDirectoryCommand(Session& session, std::string_view argument) {
  Field name;
  CopyArgument(argument, name);
  Reply(session, MakeDirectory(session.workingDir, name) ? "+" : "-");
}

void RenameCommand(Session& session, std::string_view argument) {
  Field target;
  CopyArgument(argument, target);
  Reply(session, RenameEntry(session.workingDir, session.application, target) ? "+" : "-");
}

void DeleteCommand(Session& session, std::string_view argument) {
  Field name;
  CopyArgument(argument, name);
  Reply(session, DeleteEntry(session.workingDir, name) ? "+" : "-");
}

}  // namespace morvalen
