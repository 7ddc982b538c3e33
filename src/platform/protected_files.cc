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

}  // namespace

int ProtectedFiles::Protect(int dirfd, std::string_view name, ClientAccess access) {
  const int fd = ops_.OpenAt(dirfd, ".", O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  auto dir = std::make_shared<const UniqueFd>(fd);
  struct stat st {};
  if (const int r = ops_.Fstat(fd, st); r < 0) return -r;
  Entry entry{dir, {st.st_dev, st.st_ino}, std::string(name), {0, 0}, access};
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

ClientAccess ProtectedFiles::AccessToFile(const FileIdentity& identity) const {
  if (entries_.empty()) return ClientAccess::kFull;
  return AccessToId({identity.device, identity.inode});
}

ClientAccess ProtectedFiles::AccessToEntry(int dirfd, std::string_view name) const {
  if (entries_.empty()) return ClientAccess::kFull;
  ClientAccess access = ClientAccess::kFull;
  struct stat dir {};
  if (ops_.Fstat(dirfd, dir) < 0) return ClientAccess::kNone;  // cannot tell: nothing
  const Id dir_id{dir.st_dev, dir.st_ino};
  for (const Entry& entry : entries_) {
    if (dir_id == entry.dir_id && SameName(name, entry.name)) {
      access = std::max(access, entry.access);
    }
  }
  struct stat st {};
  const std::string component(name);
  if (ops_.FstatAt(dirfd, component, st, AT_SYMLINK_NOFOLLOW) < 0) return access;
  const Id id{st.st_dev, st.st_ino};
  access = std::max(access, AccessToId(id));
  if (S_ISDIR(st.st_mode) && std::find(holders_.begin(), holders_.end(), id) != holders_.end()) {
    access = std::max(access, ClientAccess::kReadOnly);
  }
  return access;
}

ClientAccess ProtectedFiles::AccessTo(ConfinedFiles& files, const FileLocation& location) const {
  if (entries_.empty()) return ClientAccess::kFull;
  if (!location.valid()) return ClientAccess::kNone;
  ClientAccess access = AccessToEntry(location.dir_fd(), location.name());
  FileLocation target;
  struct stat reached {};
  // A name that is no link reaches itself: already checked.
  if (files.FollowLinks(location, target, reached) == 0 &&
      (target.dir_fd() != location.dir_fd() || target.name() != location.name())) {
    access = std::max(access, AccessToEntry(target.dir_fd(), target.name()));
  }
  return access;
}

}  // namespace morvalen::platform
