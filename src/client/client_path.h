// Client paths as the tool handles them before the server sees them: drive designators,
// separators ("/" or "\"), parents and last components. Purely textual; the server decides what
// exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::client {

/// True for "/" and "\".
bool IsSeparator(char c);

/// The drive letter (upper case) of a path that starts with a designator such as "c:"; nullopt
/// for a path without one.
std::optional<char> DriveLetter(std::string_view path);

/// `path` without its trailing separators, except that a root keeps one ("C:/", "/").
std::string TrimSeparators(std::string_view path);

/// True when `path` names a drive's root: "C:", "C:/" or "C:\".
bool IsDriveRoot(std::string_view path);

/// True for the virtual root above the drives: "", "/" or "\".
bool IsVirtualRoot(std::string_view path);

/// The last component of `path` (trailing separators ignored): "b" for "C:/a/b/".
std::string LastComponent(std::string_view path);

/// Everything before the last component, without its trailing separator unless it is a root:
/// "C:/a" for "C:/a/b", "C:/" for "C:/a", "C:" for "C:a", "" for "a".
std::string ParentPath(std::string_view path);

/// True when the last component holds a wildcard ('*' or '?').
bool HasWildcards(std::string_view path);

/// `directory` joined with `name` by one "/".
std::string JoinPath(std::string_view directory, std::string_view name);

}  // namespace morvalen::client
