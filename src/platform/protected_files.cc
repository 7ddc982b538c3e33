#include "platform/protected_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace morvalen::platform {
namespace {

// A case-folding file system takes either spelling for the same entry; refusing the other
// spellings on one that does not costs clients nothing they may have.
bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int ProtectedFiles::Protect(int dirfd, std::string_view name, ClientAccess access,
                            std::vector<Item> hidden) {
  const int fd = ops_.OpenAt(dirfd, ".", O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  auto dir = std::make_shared<const UniqueFd>(fd);
  struct stat st {};
  if (const int r = ops_.Fstat(fd, st); r < 0) return -r;
  Entry entry{dir, {st.st_dev, st.st_ino}, std::string(name), {0, 0}, access, std::move(hidden)};
  entry.file_id = CurrentFileId(entry);
  // The directory and every one above it: renaming any of them moves the file away.
  Id id = entry.dir_id;
  UniqueFd walk(ops_.OpenAt(fd, ".", O_PATH | O_DIRECTORY, 0));
  for (int depth = 0; depth < 4096 && walk.valid(); ++depth) {
    if (std::find(holders_.begin(), holders_.end(), id) == holders_.end()) holders_.push_back(id);
    UniqueFd parent(ops_.OpenAt(walk.get(), "..", O_PATH | O_DIRECTORY, 0));
    struct stat up {};
    if (!parent.valid() || ops_.Fstat(parent.get(), up) < 0) break;
    const Id parent_id{up.st_dev, up.st_ino};
    if (parent_id == id) break;  // the root is its own parent
    id = parent_id;
    walk = std::move(parent);
  }
  entries_.push_back(std::move(entry));
  if (entries_.size() <= kMaxSeen) StoreSeen(entries_.size() - 1);
  return 0;
}

int ProtectedFiles::ProtectPath(std::string_view host_path, ClientAccess access) {
  while (host_path.size() > 1 && host_path.back() == '/') host_path.remove_suffix(1);
  const std::size_t slash = host_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? host_path : host_path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  if (slash == std::string_view::npos) return Protect(AT_FDCWD, name, access);
  const std::string dir(slash == 0 ? std::string_view("/") : host_path.substr(0, slash));
  const int fd = ops_.OpenAt(AT_FDCWD, dir, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  const UniqueFd owned(fd);
  return Protect(fd, name, access);
}

ProtectedFiles::Id ProtectedFiles::CurrentFileId(const Entry& entry) const {
  struct stat st {};
  if (ops_.FstatAt(entry.dir->get(), entry.name, st, 0) < 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

ClientAccess ProtectedFiles::AccessToId(Id id) const {
  ClientAccess access = ClientAccess::kFull;
  for (const Entry& entry : entries_) {
    if (id == entry.file_id || id == CurrentFileId(entry)) access = std::max(access, entry.access);
  }
  return access;
}

void ProtectedFiles::StoreSeen(std::size_t index) const {
  const Entry& entry = entries_[index];
  struct stat itself {};
  const bool link = ops_.FstatAt(entry.dir->get(), entry.name, itself, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(itself.st_mode);
  const Id id = CurrentFileId(entry);
  Seen& seen = seen_[index];
  // A sequence lock in sequentially consistent operations: a reader that sees any of these
  // stores also sees the odd sequence number stored before them.
  const std::uint32_t sequence = seen.sequence.load();
  seen.sequence.store(sequence + 1);
  seen.device.store(id.first);
  seen.inode.store(id.second);
  seen.link.store(link);
  seen.sequence.store(sequence + 2);
}

void ProtectedFiles::RefreshSeen() const {
  const std::int64_t now = SteadyNs();
  std::int64_t due = next_refresh_ns_.load(std::memory_order_relaxed);
  if (now < due) return;
  // One thread claims the refresh; the others go on with what was seen before.
  if (!next_refresh_ns_.compare_exchange_strong(due, now + refresh_ns_,
                                                std::memory_order_relaxed)) {
    return;
  }
  for (std::size_t index = 0; index < entries_.size() && index < kMaxSeen; ++index) {
    StoreSeen(index);
  }
}

int ProtectedFiles::SeenMatches(std::size_t index, Id id, bool& any_link) const {
  const Seen& seen = seen_[index];
  const std::uint32_t before = seen.sequence.load();
  if ((before & 1) != 0) return -1;
  const Id seen_id{seen.device.load(), seen.inode.load()};
  const bool link = seen.link.load();
  if (seen.sequence.load() != before) return -1;
  any_link = any_link || link;
  return seen_id == id ? 1 : 0;
}

ClientAccess ProtectedFiles::AccessToStatus(int dirfd, std::string_view name,
                                            const struct stat& status) const {
  ClientAccess access = ClientAccess::kFull;
  // By name: the directory's identity is needed only when the name is a protected one.
  bool dir_known = false;
  Id dir_id{0, 0};
  for (const Entry& entry : entries_) {
    if (!SameName(name, entry.name)) continue;
    if (!dir_known) {
      struct stat dir {};
      if (ops_.Fstat(dirfd, dir) < 0) return ClientAccess::kNone;  // cannot tell: nothing
      dir_id = {dir.st_dev, dir.st_ino};
      dir_known = true;
    }
    if (dir_id == entry.dir_id) access = std::max(access, entry.access);
  }
  if (status.st_mode == 0) return access;  // nothing there: only the name counts
  const Id id{status.st_dev, status.st_ino};
  // By identity: as protected, and as last seen at the protected names.
  RefreshSeen();
  bool undecided = entries_.size() > kMaxSeen;
  bool any_link = false;
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const Entry& entry = entries_[index];
    if (id == entry.file_id) access = std::max(access, entry.access);
    if (index >= kMaxSeen) continue;
    const int seen = SeenMatches(index, id, any_link);
    if (seen > 0) access = std::max(access, entry.access);
    if (seen < 0) undecided = true;
  }
  // A file whose one name is this entry is at no protected name now (the name was compared
  // above), unless a protected name is a link whose target may be this very name. A link itself
  // is never what a protected name reaches (links are followed there).
  const bool one_name =
      S_ISLNK(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink <= 1);
  if (!one_name || any_link || undecided) access = std::max(access, AccessToId(id));
  if (S_ISDIR(status.st_mode) &&
      std::find(holders_.begin(), holders_.end(), id) != holders_.end()) {
    access = std::max(access, ClientAccess::kReadOnly);
  }
  return access;
}

bool ProtectedFiles::HidesItem(const FileIdentity* identity, std::string_view application,
                               std::string_view key) const {
  for (const Entry& entry : entries_) {
    const bool named = std::any_of(entry.hidden.begin(), entry.hidden.end(), [&](const Item& item) {
      return item.application == application && item.key == key;
    });
    if (!named) continue;
    if (identity == nullptr) return true;  // cannot tell which file: keep it hidden
    const Id id{identity->device, identity->inode};
    if (id == entry.file_id || id == CurrentFileId(entry)) return true;
  }
  return false;
}

ClientAccess ProtectedFiles::AccessToFile(const FileIdentity& identity) const {
  if (entries_.empty()) return ClientAccess::kFull;
  return AccessToId({identity.device, identity.inode});
}

ClientAccess ProtectedFiles::AccessToEntry(int dirfd, std::string_view name) const {
  if (entries_.empty()) return ClientAccess::kFull;
  struct stat st {};
  const std::string component(name);
  if (ops_.FstatAt(dirfd, component, st, AT_SYMLINK_NOFOLLOW) < 0) st.st_mode = 0;
  return AccessToStatus(dirfd, name, st);
}

ClientAccess ProtectedFiles::AccessTo(const FileLocation& location,
                                      const InspectedEntry& found) const {
  if (entries_.empty()) return ClientAccess::kFull;
  if (!location.valid()) return ClientAccess::kNone;
  ClientAccess access = AccessToStatus(location.dir_fd(), location.name(), found.entry);
  if (found.link_target.valid()) {
    const FileLocation& target = found.link_target;
    access = std::max(access, AccessToStatus(target.dir_fd(), target.name(), found.reached));
  }
  return access;
}

ClientAccess ProtectedFiles::AccessTo(ConfinedFiles& files, const FileLocation& location) const {
  if (entries_.empty()) return ClientAccess::kFull;
  if (!location.valid()) return ClientAccess::kNone;
  InspectedEntry found;
  // Links that cannot be followed: the entry itself decides, as it is.
  if (files.Inspect(location, found) != 0) return AccessToEntry(location.dir_fd(), location.name());
  return AccessTo(location, found);
}

ClientAccess ProtectedFiles::AccessToLocked(const LockedFile& locked) const {
  if (entries_.empty()) return ClientAccess::kFull;
  if (locked.dir_fd() < 0) return ClientAccess::kNone;
  return AccessToStatus(locked.dir_fd(), locked.name(), locked.status());
}

}  // namespace morvalen::platform
