#include "platform/drive_map.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace morvalen::platform {
namespace {

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DriveMap::DriveMap() { ResetTable(); }

int DriveMap::Index(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

void DriveMap::ResetTable() {
  table_ = std::make_shared<Table>();
  table_->ops = ops_;
  table_->interval_ns = interval_ns_;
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

void DriveMap::SetRecheckInterval(std::chrono::nanoseconds interval) {
  interval_ns_ = interval.count() > 0 ? interval.count() : 0;
  ResetTable();
}

void DriveMap::OpenRoots(ConfinedFiles& files) {
  ops_ = &files.ops();
  ResetTable();
  const std::int64_t next = SteadyNs() + interval_ns_;
  for (int index = 0; index < kDriveCount; ++index) {
    if (roots_[static_cast<std::size_t>(index)].empty()) continue;
    Refresh(index, true);
    table_->next_check_ns[static_cast<std::size_t>(index)].store(next, std::memory_order_relaxed);
  }
}

int DriveMap::Refresh(int index, bool known_changed) const {
  Table& table = *table_;
  const auto slot = static_cast<std::size_t>(index);
  const std::string& path = roots_[slot];
  if (!known_changed) {
    Held current;
    {
      const ReaderMutexLock lock(table.mutex);
      current = table.held[slot];
    }
    struct stat named {};
    const int r = table.ops->FstatAt(AT_FDCWD, path, named, 0);
    if (r == 0 && current.fd && named.st_dev == current.device && named.st_ino == current.inode) {
      return 0;  // the path still names the held directory
    }
    if (r == -ENOENT || r == -ENOTDIR) {
      // The path names nothing now: the drive is unreachable, as it would be when opened anew.
      std::shared_ptr<const UniqueFd> dropped;
      const WriterMutexLock lock(table.mutex);
      dropped = std::move(table.held[slot].fd);  // closed after the lock, by its last user
      table.held[slot] = {};
      return -r;
    }
    if (r < 0) return 0;  // cannot tell (no memory, I/O error): keep what is held
  }
  const int fd = table.ops->OpenAt(AT_FDCWD, path, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  Held fresh;
  fresh.fd = std::make_shared<const UniqueFd>(fd);
  struct stat opened {};
  if (const int s = table.ops->Fstat(fd, opened); s < 0) return -s;
  fresh.device = opened.st_dev;
  fresh.inode = opened.st_ino;
  {
    const WriterMutexLock lock(table.mutex);
    std::swap(table.held[slot], fresh);
  }
  return 0;  // `fresh` now holds the old root, released here or by its last user
}

int DriveMap::HeldRoot(int index, ConfinedRoot& out) const {
  Table& table = *table_;
  const auto slot = static_cast<std::size_t>(index);
  std::atomic<std::int64_t>& next_check = table.next_check_ns[slot];
  const std::int64_t now = SteadyNs();
  std::int64_t due = next_check.load(std::memory_order_relaxed);
  // One thread claims the check; the others use the held root meanwhile.
  if (now >= due &&
      next_check.compare_exchange_strong(due, now + table.interval_ns, std::memory_order_relaxed)) {
    Refresh(index, false);
  }
  {
    const ReaderMutexLock lock(table.mutex);
    out.fd = table.held[slot].fd;
  }
  if (out.valid()) return 0;
  // Not held (its directory was missing when last looked at): try again, as every use did
  // before roots were held.
  if (const int e = Refresh(index, true); e != 0) return e;
  const ReaderMutexLock lock(table.mutex);
  out.fd = table.held[slot].fd;
  return out.valid() ? 0 : ENOENT;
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
