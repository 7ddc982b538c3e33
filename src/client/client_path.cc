/*
 * Splits, trims and joins client paths as text, without asking a server anything. A designator
 * such as "C:" belongs to no component, and a separator right after it marks the drive's root.
 * LastComponent and ParentPath both start from TrimSeparators, which is why trailing separators do
 * not change what they return.
 */
#include "client/client_path.h"

namespace morvalen::client {
namespace {

// Length of the drive designator at the start of `path` (0 or 2).
std::size_t DesignatorLength(std::string_view path) { return DriveLetter(path) ? 2 : 0; }

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::optional<char> DriveLetter(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  const char c = path[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

std::string TrimSeparators(std::string_view path) {
  // One character past the designator is kept, so "C:/" (keep 3) and "/" (keep 1) survive as roots
  // while "a/b//" shrinks to "a/b".
  const std::size_t keep = DesignatorLength(path) + 1;
  while (path.size() > keep && IsSeparator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

bool IsDriveRoot(std::string_view path) {
  if (!DriveLetter(path)) return false;
  return path.size() == 2 || (path.size() == 3 && IsSeparator(path[2]));
}

bool IsVirtualRoot(std::string_view path) {
  return path.empty() || (path.size() == 1 && IsSeparator(path[0]));
}

std::string LastComponent(std::string_view path) {
  const std::string trimmed = TrimSeparators(path);
  std::string_view rest(trimmed);
  rest.remove_prefix(DesignatorLength(rest));
  std::size_t start = rest.size();
  while (start > 0 && !IsSeparator(rest[start - 1])) --start;
  return std::string(rest.substr(start));
}

std::string ParentPath(std::string_view path) {
  const std::string trimmed = TrimSeparators(path);
  // For "C:/a/b" the scan below stops at 5 and is cut to 4, giving "C:/a". For "C:/a" it stops at
  // 3, which is designator + 1, so the root's separator stays.
  const std::size_t designator = DesignatorLength(trimmed);
  std::size_t end = trimmed.size();
  while (end > designator && !IsSeparator(trimmed[end - 1])) --end;
  // `end` is just after the separator before the last component, or at the designator's end.
  if (end > designator + 1) --end;  // drop that separator unless it is the root's
  return trimmed.substr(0, end);
}

bool HasWildcards(std::string_view path) {
  return LastComponent(path).find_first_of("*?") != std::string::npos;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  // An empty directory gives the name alone, since "/name" would start at the virtual root.
  if (!joined.empty() && !IsSeparator(joined.back()) &&
      !(joined.size() == 2 && DriveLetter(joined))) {
    joined += '/';
  }
  return joined + std::string(name);
}

}  // namespace morvalen::client
