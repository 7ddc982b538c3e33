/*
 * Holds the process-wide drive map and the current drive derived from it. Both are set together by
 * one install call, and path lookups read them without a lock, so installing must be finished
 * before other threads start.
 */
#include "fscmd/drives.h"

#include <optional>
#include <string>

#include "platform/working_directory.h"

namespace morvalen {
namespace {

platform::DriveMap installed_drives;
char current_drive = '\0';

// True when `directory` is `root` or lies below it.
bool Contains(std::string_view root, std::string_view directory) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (!directory.starts_with(root)) return false;
  // A prefix must end at a component: root "/srv/c" holds "/srv/c/x" but not "/srv/cd".
  return directory.size() == root.size() || root == "/" || directory[root.size()] == '/';
}

}  // namespace

void InstallDrives(platform::DriveMap drives) {
  installed_drives = std::move(drives);
  current_drive = '\0';
  const std::optional<std::string> here = platform::CurrentDirectoryPath();
  std::size_t deepest = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string* root = installed_drives.HostRoot(letter);
    if (root == nullptr) continue;
    if (current_drive == '\0') current_drive = letter;  // lowest configured, as a fallback
    // The strict comparison keeps the earlier letter when two matching roots are equally long.
    if (here && Contains(*root, *here) && root->size() + 1 > deepest) {
      deepest = root->size() + 1;
      current_drive = letter;
    }
  }
}

const platform::DriveMap& Drives() { return installed_drives; }

char CurrentDrive() { return current_drive; }

}  // namespace morvalen
