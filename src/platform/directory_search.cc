#include "platform/directory_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace morvalen::platform {
namespace {

constexpr std::uint64_t kConfinedResolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
// RESOLVE_IN_ROOT answers EAGAIN when a concurrent rename could have let ".." escape.
constexpr int kOpenAttempts = 8;

std::string BelowRootPath(std::string_view path) {
  std::string converted(path);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  if (converted.empty()) converted = ".";
  return converted;
}

int OpenBelow(FileOps& ops, const ConfinedRoot& root, const std::string& path, int flags) {
  int fd = -EAGAIN;
  for (int attempt = 0; attempt < kOpenAttempts && fd == -EAGAIN; ++attempt) {
    fd = ops.OpenAt2(root.fd->get(), path, flags, 0, kConfinedResolve);
  }
  return fd;
}

void Describe(const struct stat& st, EntryStatus& out) {
  out.directory = S_ISDIR(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.read_only = S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  out.size = out.directory ? 0 : static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  out.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Status through an O_PATH descriptor: nothing is opened for reading, so FIFOs and devices are
// described without side effects.
int StatPath(FileOps& ops, const ConfinedRoot& root, const std::string& path, bool follow,
             struct stat& st) {
  const int fd = OpenBelow(ops, root, path, O_PATH | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -fd;
  UniqueFd owned(fd);
  if (const int s = ops.Fstat(fd, st); s < 0) return -s;
  return 0;
}

// Turns a pattern of '*' and '?' into an fnmatch pattern in which every other byte stands for
// itself (so that "[" in a name is no bracket expression).
std::string FnmatchPattern(std::string_view pattern) {
  std::string escaped;
  escaped.reserve(pattern.size() * 2);
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool Matches(const std::string& fnmatch_pattern, bool match_all, const char* name) {
  return match_all || ::fnmatch(fnmatch_pattern.c_str(), name, 0) == 0;
}

}  // namespace

bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return Matches(FnmatchPattern(pattern), pattern == "*.*", std::string(name).c_str());
}

void PackFatDateTime(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time) {
  const auto t = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
    date = (1 << 5) | 1;  // 1980-01-01
    time = 0;
    return;
  }
  if (local.tm_year > 207) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);  // 23:59:58
    return;
  }
  date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                    local.tm_mday);
  // A leap second (60) still fits the two-second field.
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                    (std::min(local.tm_sec, 59) / 2));
}

int StatBelow(FileOps& ops, const ConfinedRoot& root, std::string_view path, EntryStatus& out) {
  if (!root.valid()) return EBADF;
  if (path.find('\0') != std::string_view::npos) return EINVAL;
  const std::string below = BelowRootPath(path);
  struct stat st {};
  if (const int e = StatPath(ops, root, below, false, st); e != 0) return e;
  if (!S_ISLNK(st.st_mode)) {
    Describe(st, out);
    return 0;
  }
  struct stat target {};
  // A link that reaches nothing inside the root is still an entry of its own.
  Describe(StatPath(ops, root, below, true, target) == 0 ? target : st, out);
  out.link = true;
  return 0;
}

int StatEntryItself(FileOps& ops, const FileLocation& location, EntryStatus& out) {
  if (!location.valid()) return EBADF;
  struct stat st {};
  if (const int s = ops.FstatAt(location.dir_fd(), location.name(), st, AT_SYMLINK_NOFOLLOW);
      s < 0) {
    return -s;
  }
  Describe(st, out);
  return 0;
}

struct DirectorySearch::State {
  // Records of getdents64 in one fixed buffer: memory stays the same however large the
  // directory, and every read goes through the FileOps seam.
  static constexpr std::size_t kBufferSize = 32 * 1024;

  ConfinedRoot root;
  std::string dir_path;
  std::string pattern;  // for fnmatch
  bool match_all = false;
  bool directories_only = false;
  UniqueFd dir;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);
  std::size_t filled = 0;    // bytes of records in buffer
  std::size_t position = 0;  // offset of the next record
  bool ended = false;        // end of directory or a read error

  // The next record's name, or nullptr at the end of the directory or on a read error.
  const char* NextName(FileOps& ops) {
    if (position >= filled) {
      if (ended) return nullptr;
      const ssize_t n = ops.GetDents(dir.get(), buffer.get(), kBufferSize);
      if (n <= 0) {
        ended = true;
        return nullptr;
      }
      filled = static_cast<std::size_t>(n);
      position = 0;
    }
    unsigned short record_length = 0;
    std::memcpy(&record_length, buffer.get() + position + offsetof(struct dirent64, d_reclen),
                sizeof record_length);
    const char* name = buffer.get() + position + offsetof(struct dirent64, d_name);
    position += record_length;
    return name;
  }
};

DirectorySearch::DirectorySearch(FileOps& ops) : ops_(ops) {}

DirectorySearch::~DirectorySearch() = default;

int DirectorySearch::Open(const ConfinedRoot& root, std::string_view dir_path,
                          std::string_view pattern, bool directories_only) {
  state_.reset();
  if (!root.valid()) return EBADF;
  if (dir_path.find('\0') != std::string_view::npos ||
      pattern.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  auto state = std::make_unique<State>();
  state->root = root;
  state->dir_path = BelowRootPath(dir_path);
  state->pattern = FnmatchPattern(pattern);
  state->match_all = pattern == "*.*";
  state->directories_only = directories_only;
  const int fd = OpenBelow(ops_, root, state->dir_path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -fd;
  state->dir.Reset(fd);
  state_ = std::move(state);
  return 0;
}

bool DirectorySearch::Next(std::string& name, EntryStatus& status) {
  if (!state_) return false;
  State& s = *state_;
  for (;;) {
    const char* entry_name_text = s.NextName(ops_);
    if (entry_name_text == nullptr) return false;
    const std::string_view entry_name(entry_name_text);
    if (entry_name == "." || entry_name == "..") continue;
    if (!Matches(s.pattern, s.match_all, entry_name_text)) continue;
    name.assign(entry_name);
    struct stat st {};
    // An entry removed since the directory was read is passed over.
    if (ops_.FstatAt(s.dir.get(), name, st, AT_SYMLINK_NOFOLLOW) < 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (StatBelow(ops_, s.root, s.dir_path + "/" + name, status) != 0) continue;
    } else {
      Describe(st, status);
    }
    if (s.directories_only && !status.directory) continue;
    return true;
  }
}

}  // namespace morvalen::platform
