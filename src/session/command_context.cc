/*
 * Turns a client path into a host location: the drive letter comes from the path or from the
 * current drive, fixed at construction, and the rest is located under that drive's root and then
 * checked against the protection. The store gets the same protection pointer, so both must change
 * together. Refusals come back as errno values.
 */
#include "session/command_context.h"

#include <cerrno>
#include <optional>
#include <string>

#include "platform/working_directory.h"

namespace morvalen {
namespace {

// True when `directory` is `root` or lies below it.
bool Contains(std::string_view root, std::string_view directory) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (!directory.starts_with(root)) return false;
  // The size test comes first to keep the index in range. With root "/srv/a", "/srv/ab" passes the
  // prefix test but has 'b' at index 6, so it is refused. "/" needs its own case because its slash
  // is already part of the prefix.
  return directory.size() == root.size() || root == "/" || directory[root.size()] == '/';
}

char ChooseCurrentDrive(const platform::DriveMap& drives) {
  char current = '\0';
  const std::optional<std::string> here = platform::CurrentDirectoryPath();
  std::size_t deepest = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string* root = drives.HostRoot(letter);
    if (root == nullptr) continue;
    if (current == '\0') current = letter;  // lowest configured, as a fallback
    // Strictly greater, so the earlier letter wins a tie: a 4-character root stores 5, and a
    // second one fails 5 > 5.
    if (here && Contains(*root, *here) && root->size() + 1 > deepest) {
      deepest = root->size() + 1;
      current = letter;
    }
  }
  return current;
}

}  // namespace

// The drive is chosen from the member drives_, already initialized by then, because the parameter
// has been moved from.
CommandContext::CommandContext(IniStore& store, platform::DriveMap drives)
    : store_(store), drives_(std::move(drives)), current_drive_(ChooseCurrentDrive(drives_)) {
  drives_.OpenRoots(store_.files());
}

void CommandContext::SetProtection(const platform::ProtectedFiles* protection) {
  protection_ = protection;
  store_.SetProtectedFiles(protection);
}

char CommandContext::DriveOf(std::string_view resolved_path) const {
  if (resolved_path.size() < 2 || resolved_path[1] != ':') return current_drive_;
  const char letter = resolved_path[0];
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') return letter;
  return '\0';
}

int CommandContext::Locate(std::string_view resolved_path, platform::ClientAccess needed,
                           platform::FileLocation& out, platform::InspectedEntry* looked,
                           platform::ClientAccess* granted) const {
  const char drive = DriveOf(resolved_path);
  if (drive == '\0') return ENXIO;
  if (const int e = drives_.Locate(drive, PathInsideDrive(resolved_path), files(), out)) return e;
  platform::InspectedEntry own_look;
  platform::InspectedEntry& found = looked != nullptr ? *looked : own_look;
  platform::ClientAccess access = platform::ClientAccess::kFull;
  if (files().Inspect(out, found) == 0) {
    if (protection_ != nullptr) access = protection_->AccessTo(out, found);
  } else {
    found = {};  // links that cannot be followed: no look to reuse; the entry itself decides
    if (protection_ != nullptr) access = protection_->AccessToEntry(out.dir_fd(), out.name());
  }
  // Checked before anything is created or changed there. kFull < kReadOnly < kNone.
  if (access > needed) {
    out = {};
    return EACCES;
  }
  // Written only on success, and may exceed the request: needing kReadOnly on an unprotected file
  // yields kFull.
  if (granted != nullptr) *granted = access;
  return 0;
}

std::string_view PathInsideDrive(std::string_view resolved_path) {
  if (resolved_path.size() >= 2 && resolved_path[1] == ':') return resolved_path.substr(2);
  return resolved_path;
}

}  // namespace morvalen
