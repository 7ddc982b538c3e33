#include "platform/drive_map.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace morvalen::platform {
DriveMap::DriveMap() { ResetTable(); }

int DriveMap::Index(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

void DriveMap::ResetTable() {
  table_ = std::make_shared<Table>();
  table_->ops = ops_;
}

bool DriveMap::SetDrive(char letter, std::string host_root) {
  const int index = Index(letter);
  if (index < 0 || host_root.empty() || host_root.front() != '/' ||
      host_root.find('\0') != std::string::npos) {
    return false;
  }
  roots_[static_cast<std::size_t>(index)] = std::move(host_root);
  ResetTable();
  return true;
}

void DriveMap::RemoveDrive(char letter) {
  const int index = Index(letter);
  if (index >= 0) roots_[static_cast<std::size_t>(index)].clear();
  ResetTable();
}

const std::string* DriveMap::HostRoot(char letter) const {
  const int index = Index(letter);
  if (index < 0 || roots_[static_cast<std::size_t>(index)].empty()) return nullptr;
  return &roots_[static_cast<std::size_t>(index)];
}

void DriveMap::OpenRoots(ConfinedFiles& files) {
  ops_ = &files.ops();
  ResetTable();
  for (int index = 0; index < kDriveCount; ++index) {
    if (roots_[static_cast<std::size_t>(index)].empty()) continue;
    ConfinedRoot root;
    Reopen(index, root);  // one that cannot be opened now is tried again when used
  }
}

int DriveMap::Reopen(int index, ConfinedRoot& out) const {
  Table& table = *table_;
  const auto slot = static_cast<std::size_t>(index);
  const int fd = table.ops->OpenAt(AT_FDCWD, roots_[slot], O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  Held fresh;
  fresh.fd = std::make_shared<const UniqueFd>(fd);
  struct stat opened {};
  if (const int s = table.ops->Fstat(fd, opened); s < 0) return -s;
  fresh.device = opened.st_dev;
  fresh.inode = opened.st_ino;
  out.fd = fresh.fd;
  {
    const WriterMutexLock lock(table.mutex);
    std::swap(table.held[slot], fresh);
  }
  return 0;  // `fresh` now holds the old root, released here or by its last user
}

void DriveMap::Drop(int index) const {
  Table& table = *table_;
  std::shared_ptr<const UniqueFd> dropped;
  const WriterMutexLock lock(table.mutex);
  dropped = std::move(table.held[static_cast<std::size_t>(index)].fd);  // closed by its last user
  table.held[static_cast<std::size_t>(index)] = {};
}

int DriveMap::HeldRoot(int index, ConfinedRoot& out) const {
  Table& table = *table_;
  const auto slot = static_cast<std::size_t>(index);
  Held current;
  {
    const ReaderMutexLock lock(table.mutex);
    current = table.held[slot];
  }
  // The one stat of every use: the held root serves only while the path still names it.
  struct stat named {};
  const int r = table.ops->FstatAt(AT_FDCWD, roots_[slot], named, 0);
  if (r == -ENOENT || r == -ENOTDIR) {
    Drop(index);  // the path names nothing now: the drive is unreachable
    return -r;
  }
  if (r < 0) return -r;  // cannot tell which directory the path names: not the held one either
  if (current.fd && named.st_dev == current.device && named.st_ino == current.inode) {
    out.fd = std::move(current.fd);
    return 0;
  }
  return Reopen(index, out);
}

int DriveMap::OpenDrive(char letter, ConfinedFiles& files, ConfinedRoot& out) const {
  const std::string* root = HostRoot(letter);
  if (root == nullptr) return ENXIO;
  if (!table_) return files.OpenRoot(*root, out);  // a moved-from map holds nothing
  return HeldRoot(Index(letter), out);
}

int DriveMap::Locate(char letter, std::string_view path, ConfinedFiles& files,
                     FileLocation& out) const {
  ConfinedRoot root;
  if (const int e = OpenDrive(letter, files, root); e != 0) return e;
  return files.Locate(root, path, out);
}

}  // namespace morvalen::platform
