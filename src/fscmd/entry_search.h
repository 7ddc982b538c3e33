// Searching a drive's directories for the file-system commands, one entry at a time.
//
// Patterns are client paths as ResolvePath gives them (such as C:\OS2\*.INI or \OS2). Only the
// last component may hold wildcards ('*' and '?'; "*.*" matches every name); a last component
// without them names one entry. Everything is looked up inside the drive's root: no pattern
// reaches a file outside it. Symbolic links are followed inside the drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/directory_search.h"
#include "session/command_context.h"
#include "support/bounded_text.h"

namespace morvalen {

/// Attribute bits of a DirEntry.
inline constexpr std::uint8_t kFileReadOnly = 0x01;   ///< a file its owner may not write
inline constexpr std::uint8_t kFileDirectory = 0x10;  ///< a directory (or a link to one)

/// Room for an entry name.
inline constexpr std::size_t kEntryNameSize = 256;

/// One entry found by a directory search. Owns the search that produced it (released by
/// EndSearch, or when the entry is destroyed).
struct DirEntry {
  std::unique_ptr<platform::DirectorySearch> searchHandle;  ///< null for a one-entry lookup
  std::uint8_t attributes = 0;                              ///< kFileDirectory, kFileReadOnly
  std::uint16_t writeTime = 0;  ///< last write, local time, packed: hour << 11 | min << 5 | sec / 2
  std::uint16_t writeDate = 0;  ///< last write, packed: (year - 1980) << 9 | month << 5 | day
  std::uint32_t size = 0;       ///< bytes, capped at 4294967295; 0 for a directory
  BoundedText<kEntryNameSize> name;
};

/// Starts a search for `pattern` in the drives of `context` and fills `entry` with the first match;
/// only directories when `directoriesOnly`. False when nothing matches, the drive is not mapped or
/// cannot be opened, or the pattern ends with a separator (a directory's entries are searched with
/// "\*"). The entry's fields mean nothing after false. The file system's own "." and ".." are never
/// found by a wildcard.
bool FindFirstEntry(const CommandContext& context, std::string_view pattern, bool directoriesOnly,
                    DirEntry& entry);

/// Fills `entry` with the next match of its search. False at the end (and always after a
/// one-entry lookup).
bool FindNextEntry(DirEntry& entry);

/// Releases the entry's search. Call once after the search, also when nothing was found.
void EndSearch(DirEntry& entry);

/// True when `path` names a directory (or, with wildcards, when the first match is one).
bool IsDirectory(const CommandContext& context, std::string_view path);

}  // namespace morvalen
