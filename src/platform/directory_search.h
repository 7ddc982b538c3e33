// Directory searches and entry status below a confining root.
//
// Every path here is relative to a ConfinedRoot and resolved with openat2(RESOLVE_IN_ROOT |
// RESOLVE_NO_MAGICLINKS), as ConfinedFiles does: "..", absolute and relative symbolic links all
// stay below the root. Both "/" and "\" separate components. A symbolic link is described by what
// it reaches inside the root; a link that reaches nothing there is described as itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/confined_files.h"
#include "platform/file_ops.h"

namespace morvalen::platform {

/// What the file-system commands know of one directory entry.
struct EntryStatus {
  bool directory = false;
  bool read_only = false;     ///< a regular file whose owner may not write it
  bool link = false;          ///< the entry itself is a symbolic link
  std::uint64_t size = 0;     ///< bytes (0 for a directory)
  std::int64_t modified = 0;  ///< last write, seconds since the epoch
};

/// True when a name holds a wildcard character ('*' or '?').
bool HasWildcards(std::string_view name);

/// True when `name` matches `pattern`: '*' matches any run of bytes, '?' any one byte, every
/// other byte itself (case-sensitive, a leading dot is not special). "*.*" matches every name.
bool NameMatches(std::string_view pattern, std::string_view name);

/// Packs a time (seconds since the epoch) as local time into the FAT date word (years since 1980
/// << 9 | month << 5 | day) and time word (hour << 11 | minute << 5 | second / 2). Times outside
/// 1980-01-01 00:00:00 to 2107-12-31 23:59:58 are clamped to that range.
void PackFatDateTime(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time);

/// Status of the entry at `path` below `root`, a link at its end followed inside the root.
/// Returns 0, or ENOENT when nothing has that name, or the resolution's error.
int StatBelow(FileOps& ops, const ConfinedRoot& root, std::string_view path, EntryStatus& out);

/// Status of the entry at `location` itself: a link there is not followed.
int StatEntryItself(FileOps& ops, const FileLocation& location, EntryStatus& out);

/// One pass over a directory below a root, reporting the entries whose names match a pattern in
/// the order the file system gives them, one at a time: memory does not grow with the directory.
/// Not thread-safe; used by one thread from Open to destruction.
class DirectorySearch {
 public:
  explicit DirectorySearch(FileOps& ops = SystemFileOps());
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  /// Opens the directory `dir_path` below `root` ("" or "/" is the root itself) to report the
  /// names that match `pattern` (NameMatches); only directories when `directories_only`.
  /// Returns 0 or an errno value (ENOENT, ENOTDIR, EACCES...).
  int Open(const ConfinedRoot& root, std::string_view dir_path, std::string_view pattern,
           bool directories_only);

  /// The next matching entry; "." and ".." are never reported. False at the end of the
  /// directory, on a read error, or before a successful Open.
  bool Next(std::string& name, EntryStatus& status);

 private:
  struct State;  // the open directory stream and what it is matched against

  FileOps& ops_;
  std::unique_ptr<State> state_;
};

}  // namespace morvalen::platform
