#include "platform/drive_map.h"

#include <cerrno>

namespace morvalen::platform {

int DriveMap::Index(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

bool DriveMap::SetDrive(char letter, std::string host_root) {
  const int index = Index(letter);
  if (index < 0 || host_root.empty() || host_root.front() != '/' ||
      host_root.find('\0') != std::string::npos) {
    return false;
  }
  roots_[static_cast<std::size_t>(index)] = std::move(host_root);
  return true;
}

void DriveMap::RemoveDrive(char letter) {
  const int index = Index(letter);
  if (index >= 0) roots_[static_cast<std::size_t>(index)].clear();
}

const std::string* DriveMap::HostRoot(char letter) const {
  const int index = Index(letter);
  if (index < 0 || roots_[static_cast<std::size_t>(index)].empty()) return nullptr;
  return &roots_[static_cast<std::size_t>(index)];
}

int DriveMap::OpenDrive(char letter, ConfinedFiles& files, ConfinedRoot& out) const {
  const std::string* root = HostRoot(letter);
  if (root == nullptr) return ENXIO;
  return files.OpenRoot(*root, out);
}

int DriveMap::Locate(char letter, std::string_view path, ConfinedFiles& files,
                     FileLocation& out) const {
  ConfinedRoot root;
  if (const int e = OpenDrive(letter, files, root); e != 0) return e;
  return files.Locate(root, path, out);
}

}  // namespace morvalen::platform
