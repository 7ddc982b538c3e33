/*
 * Looks up client paths and wildcard patterns on a drive and reports matches through a DirEntry. A
 * wildcard search is parked in the entry, which FindNextEntry then advances; a plain name is
 * answered by a single status call and leaves no search behind. Callers end the search when done.
 */
#include "fscmd/entry_search.h"

#include <algorithm>
#include <string>

#include "fscmd/path_resolution.h"

namespace morvalen {
namespace {

void Fill(DirEntry& entry, std::string_view name, const platform::EntryStatus& status) {
  entry.attributes = 0;
  if (status.directory) entry.attributes |= kFileDirectory;
  if (status.read_only) entry.attributes |= kFileReadOnly;
  platform::PackFatDateTime(status.modified, entry.writeDate, entry.writeTime);
  // The cap is applied in 64 bits before narrowing; a plain cast would turn 4294967296 into 0.
  entry.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(status.size, 0xFFFFFFFFu));
  entry.name.Assign(name);
}

}  // namespace

bool FindFirstEntry(const CommandContext& context, std::string_view pattern, bool directoriesOnly,
                    DirEntry& entry) {
  // A reused entry must drop its old search, or FindNextEntry would go on with it after a plain
  // lookup.
  EndSearch(entry);
  if (pattern.empty() || IsPathSeparator(pattern.back())) return false;
  const char drive = context.DriveOf(pattern);
  if (drive == '\0') return false;
  platform::ConfinedFiles& files = context.files();
  platform::ConfinedRoot root;
  if (context.drives().OpenDrive(drive, files, root) != 0) return false;

  const std::string_view inside = PathInsideDrive(pattern);
  // For C:\OS2\*.INI, inside is "\OS2\*.INI" and cut is 4, giving directory "\OS2\" and last
  // "*.INI".
  const std::size_t cut = inside.find_last_of("\\/");
  const std::string_view last = cut == std::string_view::npos ? inside : inside.substr(cut + 1);
  const std::string_view directory =
      cut == std::string_view::npos ? std::string_view() : inside.substr(0, cut + 1);
  if (last.empty()) return false;  // a bare designator such as C:

  if (platform::HasWildcards(last)) {
    auto search = std::make_unique<platform::DirectorySearch>(files.ops());
    if (search->Open(root, directory, last, directoriesOnly) != 0) return false;
    entry.searchHandle = std::move(search);
    return FindNextEntry(entry);
  }
  platform::EntryStatus status;
  if (platform::StatBelow(files.ops(), root, inside, status) != 0) return false;
  if (directoriesOnly && !status.directory) return false;
  Fill(entry, last, status);
  return true;
}

bool FindNextEntry(DirEntry& entry) {
  if (!entry.searchHandle) return false;
  std::string name;
  platform::EntryStatus status;
  if (!entry.searchHandle->Next(name, status)) return false;
  Fill(entry, name, status);
  return true;
}

void EndSearch(DirEntry& entry) { entry.searchHandle.reset(); }

// Files are not filtered out, so a pattern whose first match is a file gives false even if a
// directory would follow.
bool IsDirectory(const CommandContext& context, std::string_view path) {
  DirEntry entry;
  const bool directory =
      FindFirstEntry(context, path, false, entry) && (entry.attributes & kFileDirectory) != 0;
  EndSearch(entry);
  return directory;
}

}  // namespace morvalen
