#include "platform/confined_files.h"

#include <linux/openat2.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace morvalen::platform {
namespace {

constexpr std::uint64_t kConfinedResolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
// Attempts at an open that races with another process renaming or replacing the file.
constexpr int kOpenAttempts = 8;
// Fresh random temporary names tried before a replacement gives up (each taken one means a
// collision of 64 random bits, or a name planted by someone who guessed them).
constexpr int kTemporaryNameAttempts = 16;
// Attempts at locking a file that other writers keep replacing. Each retry means another writer
// made progress, so this bounds only pathological contention.
constexpr int kLockAttempts = 1000;

std::int64_t RealtimeNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int NotRegularError(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

}  // namespace

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

int ConfinedFiles::OpenRoot(const std::string& host_path, ConfinedRoot& out) {
  const int fd = ops_.OpenAt(AT_FDCWD, host_path, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  out.fd = std::make_shared<const UniqueFd>(fd);
  return 0;
}

int ConfinedFiles::Locate(const ConfinedRoot& root, std::string_view path, FileLocation& out) {
  if (!root.valid()) return EBADF;
  if (path.find('\0') != std::string_view::npos) return EINVAL;
  std::string converted(path);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  return LocateBelow(root.fd, kConfinedResolve, std::move(converted), out);
}

int ConfinedFiles::LocateTrusted(int dirfd, std::string_view name, FileLocation& out) {
  if (name.empty() || name == "." || name == "..") return EISDIR;
  if (name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos) {
    return EINVAL;
  }
  const int fd = ops_.OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -fd;
  auto dir = std::make_shared<const UniqueFd>(fd);
  out.root_ = dir;
  out.dir_ = dir;
  out.dir_path_.assign(1, '.');  // not = ".": g++ 12 warns falsely (-Wrestrict) on that
  out.name_ = std::string(name);
  out.resolve_ = 0;
  return 0;
}

int ConfinedFiles::LocateBelow(const std::shared_ptr<const UniqueFd>& root, std::uint64_t resolve,
                               std::string path, FileLocation& out) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return EISDIR;
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir_path = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
  if (name == "." || name == "..") return EISDIR;
  int fd = -EAGAIN;
  // RESOLVE_IN_ROOT answers EAGAIN when a concurrent rename could have let ".." escape.
  for (int attempt = 0; attempt < kOpenAttempts && fd == -EAGAIN; ++attempt) {
    fd = ops_.OpenAt2(root->get(), dir_path, O_RDONLY | O_DIRECTORY, 0, resolve);
  }
  if (fd < 0) return -fd;
  out.root_ = root;
  out.dir_ = std::make_shared<const UniqueFd>(fd);
  out.dir_path_ = std::move(dir_path);
  out.name_ = std::move(name);
  out.resolve_ = resolve;
  return 0;
}

int ConfinedFiles::Inspect(const FileLocation& location, InspectedEntry& out) {
  if (!location.valid()) return EBADF;
  out.link_target = FileLocation();
  out.entry = {};
  const int r = ops_.FstatAt(location.dir_fd(), location.name_, out.entry, AT_SYMLINK_NOFOLLOW);
  if (r == -ENOENT) {
    out.entry.st_mode = 0;
    out.reached = out.entry;
    return 0;  // nothing there yet: the name itself is the target
  }
  if (r < 0) return -r;
  if (!S_ISLNK(out.entry.st_mode)) {
    out.reached = out.entry;  // no link: the one stat tells both
    return 0;
  }
  FileLocation target;
  if (const int e = FollowFrom(location, out.entry, target, out.reached); e != 0) return e;
  out.link_target = std::move(target);
  return 0;
}

int ConfinedFiles::ResolveTarget(const FileLocation& location, FileLocation& target,
                                 struct stat& final) {
  if (!location.valid()) return EBADF;
  struct stat entry {};
  const int r = ops_.FstatAt(location.dir_fd(), location.name_, entry, AT_SYMLINK_NOFOLLOW);
  if (r < 0 && r != -ENOENT) return -r;
  if (r == -ENOENT) entry.st_mode = 0;
  return FollowFrom(location, entry, target, final);
}

int ConfinedFiles::FollowFrom(const FileLocation& location, const struct stat& entry,
                              FileLocation& target, struct stat& final) {
  target = location;
  final = entry;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (hop > 0) {
      final = {};
      const int r = ops_.FstatAt(target.dir_fd(), target.name_, final, AT_SYMLINK_NOFOLLOW);
      if (r == -ENOENT) {
        final.st_mode = 0;
        return 0;  // nothing there yet: the name itself is the target
      }
      if (r < 0) return -r;
    }
    if (!S_ISLNK(final.st_mode)) return 0;
    std::string link;
    const int l = ops_.ReadLinkAt(target.dir_fd(), target.name_, link);
    if (l < 0) return -l;
    if (link.empty()) return ENOENT;
    // A relative link is resolved from the link's directory, which the directory's own path
    // (walked again from the root) reaches exactly as the kernel would.
    std::string next_path = link.front() == '/' ? link : target.dir_path_ + "/" + link;
    FileLocation next;
    const int e = LocateBelow(target.root_, target.resolve_, std::move(next_path), next);
    if (e != 0) return e;
    target = std::move(next);
  }
  return ELOOP;
}

int ConfinedFiles::StartAttempt(const FileLocation& location, const InspectedEntry* looked,
                                int attempt, FileLocation& target, struct stat& found) {
  // The command's own look serves the first attempt; a retry means the name changed since.
  if (looked != nullptr && attempt == 0) {
    if (!location.valid()) return EBADF;
    target = looked->TargetOf(location);
    found = looked->reached;
    return 0;
  }
  return ResolveTarget(location, target, found);
}

int ConfinedFiles::OpenTarget(const FileLocation& location, const InspectedEntry* looked, int flags,
                              OpenedFile& out, bool* created) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    FileLocation target;
    struct stat found {};
    if (const int e = StartAttempt(location, looked, attempt, target, found); e != 0) return e;
    // O_NONBLOCK: a FIFO at the name must not block the open. O_NOFOLLOW: the name was found not
    // to be a link; ELOOP means one was put there since, and the walk starts again.
    const int base = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    // Something is there already: open it as it is (it may vanish meanwhile: then start again).
    const int how = found.st_mode != 0 ? 0 : flags;
    int fd = ops_.OpenAt(target.dir_fd(), target.name_, base | how, 0666);
    if (fd == -ENOENT && how != flags) continue;
    if (fd == -EEXIST && (how & O_EXCL) != 0) {
      fd = ops_.OpenAt(target.dir_fd(), target.name_, base, 0);
      if (fd == -ENOENT) continue;
    } else if (fd >= 0 && created != nullptr && (how & O_CREAT) != 0) {
      *created = true;
    }
    if (fd == -ELOOP) continue;
    if (fd < 0) return -fd;
    UniqueFd owned(fd);
    const std::int64_t now = RealtimeNs();
    struct stat st {};
    if (const int s = ops_.Fstat(fd, st); s < 0) return -s;
    if (!S_ISREG(st.st_mode)) return NotRegularError(st);
    if (created != nullptr && *created) {
      if (const int s = ops_.Fsync(target.dir_fd()); s < 0) return -s;
    }
    out.fd = std::move(owned);
    out.identity = IdentityOf(st);
    out.checked_at_ns = now;
    return 0;
  }
  return EAGAIN;
}

int ConfinedFiles::StatFile(const FileLocation& location, FileIdentity& out) {
  InspectedEntry found;
  if (const int e = Inspect(location, found); e != 0) return e;
  if (!found.exists()) return ENOENT;
  if (!found.regular()) return NotRegularError(found.reached);
  out = found.identity();
  return 0;
}

int ConfinedFiles::OpenForRead(const FileLocation& location, OpenedFile& out) {
  return OpenTarget(location, nullptr, 0, out, nullptr);
}

int ConfinedFiles::OpenForRead(const FileLocation& location, const InspectedEntry& looked,
                               OpenedFile& out) {
  return OpenTarget(location, &looked, 0, out, nullptr);
}

int ConfinedFiles::CreateOrOpen(const FileLocation& location, OpenedFile& out) {
  bool created = false;
  return OpenTarget(location, nullptr, O_CREAT | O_EXCL, out, &created);
}

int ConfinedFiles::CreateOrOpen(const FileLocation& location, const InspectedEntry& looked,
                                OpenedFile& out) {
  bool created = false;
  return OpenTarget(location, &looked, O_CREAT | O_EXCL, out, &created);
}

int ConfinedFiles::LockForUpdate(const FileLocation& location, LockedFile& out) {
  return LockTarget(location, nullptr, out);
}

int ConfinedFiles::LockForUpdate(const FileLocation& location, const InspectedEntry& looked,
                                 LockedFile& out) {
  return LockTarget(location, &looked, out);
}

int ConfinedFiles::ReadAll(int fd, std::uint64_t limit, std::uint64_t expected_size,
                           std::string& out) {
  const std::uint64_t hint = expected_size;
  if (hint > limit) return EFBIG;
  // One byte more than the expected size, so that the end is seen without a second buffer.
  out.assign(static_cast<std::size_t>(std::max<std::uint64_t>(hint + 1, 4096)), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have > limit) return EFBIG;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, limit + 1)));
    }
    const ssize_t n =
        ops_.Pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > limit) return EFBIG;
  }
  out.resize(have);
  return 0;
}

int ConfinedFiles::LockTarget(const FileLocation& location, const InspectedEntry* looked,
                              LockedFile& out) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    FileLocation target;
    struct stat found {};
    if (const int e = StartAttempt(location, looked, attempt, target, found); e != 0) return e;
    if (found.st_mode == 0) return ENOENT;
    // Only a regular file is opened for writing (opening a device may act on it); what was
    // opened is checked again once it is locked.
    if (!S_ISREG(found.st_mode)) return NotRegularError(found);
    const int fd = ops_.OpenAt(target.dir_fd(), target.name_, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd == -ELOOP || fd == -ENOENT) continue;
    if (fd < 0) return -fd;
    UniqueFd owned(fd);
    if (const int l = ops_.LockExclusive(fd); l < 0) return -l;
    // The lock belongs to the file we opened. Another writer may have replaced the file under this
    // name while we waited: then our lock protects a file nobody reads any more, and we start over
    // with the new one.
    const std::int64_t now = RealtimeNs();
    struct stat locked {};
    if (const int s = ops_.Fstat(fd, locked); s < 0) return -s;
    if (!S_ISREG(locked.st_mode)) return NotRegularError(locked);
    struct stat named {};
    const int n = ops_.FstatAt(target.dir_fd(), target.name_, named, AT_SYMLINK_NOFOLLOW);
    if (n == -ENOENT) continue;
    if (n < 0) return -n;
    if (named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) continue;
    // Under the lock no other writer of this store has a temporary file of this target. What a
    // crash left is there for the first look of a later process: one search per target.
    struct stat directory {};
    if (ops_.Fstat(target.dir_fd(), directory) < 0) directory.st_ino = 0;
    if (directory.st_ino != 0 && sweeps_.Claim(directory.st_dev, directory.st_ino, target.name_) &&
        !RemoveStaleTemporaries(ops_, target.dir_fd(), target.name_)) {
      sweeps_.Forget(directory.st_dev, directory.st_ino, target.name_);
    }
    // A file its owner may not write is read-only, whoever this process runs as (the
    // superuser's open succeeds regardless), just as a delete refuses it.
    if ((locked.st_mode & S_IWUSR) == 0) return EACCES;
    out.fd_ = std::move(owned);
    out.dir_ = target.dir_;
    out.name_ = target.name_;
    out.identity_ = IdentityOf(locked);
    out.checked_at_ns_ = now;
    out.status_ = locked;
    out.mode_ = locked.st_mode & 07777;
    out.owner_ = locked.st_uid;
    out.group_ = locked.st_gid;
    out.directory_ = directory;
    return 0;
  }
  return EBUSY;
}

int ConfinedFiles::Replace(LockedFile& file, std::string_view bytes, bool durable,
                           FileIdentity* new_identity) {
  if (!file.fd_.valid() || !file.dir_) return EBADF;
  const int dir = file.dir_->get();
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  std::string temp;
  int fd = -EEXIST;
  // A taken name is never removed or reused: whatever holds it is not ours.
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd == -EEXIST; ++attempt) {
    temp = RandomTemporaryName(file.name_);
    fd = ops_.OpenAt(dir, temp, flags, 0600);
  }
  if (fd < 0) return -fd;
  UniqueFd out(fd);
  auto fail = [&](int error) {
    out.Reset();
    // One left behind is removed by the next search of its target's directory.
    if (ops_.UnlinkAt(dir, temp, 0) < 0 && file.directory_.st_ino != 0) {
      sweeps_.Forget(file.directory_.st_dev, file.directory_.st_ino, file.name_);
    }
    return error;
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ops_.Write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return fail(static_cast<int>(-n));
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (const int s = ops_.Fstat(fd, st); s < 0) return fail(-s);
  if (st.st_uid != file.owner_ || st.st_gid != file.group_) {
    // Only a privileged server may give the file away; otherwise it keeps our owner.
    if (ops_.Fchown(fd, file.owner_, file.group_) < 0)
      ops_.Fchown(fd, static_cast<uid_t>(-1), file.group_);
  }
  // After chown, which clears set-id bits.
  if (const int c = ops_.Fchmod(fd, file.mode_); c < 0) return fail(-c);
  if (durable) {
    if (const int s = ops_.Fsync(fd); s < 0) return fail(-s);
  }
  if (const int s = ops_.Fstat(fd, st); s < 0) return fail(-s);
  if (out.Reset() != 0) return fail(EIO);
  if (const int r = ops_.RenameAt(dir, temp, dir, file.name_); r < 0) return fail(-r);
  if (new_identity != nullptr) *new_identity = IdentityOf(st);
  if (durable) {
    if (const int s = ops_.Fsync(dir); s < 0) return -s;
  }
  return 0;
}

}  // namespace morvalen::platform
