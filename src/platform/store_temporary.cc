#include "platform/store_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/unique_fd.h"

namespace morvalen::platform {
namespace {

constexpr std::string_view kSuffix = ".store-tmp";
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kNameMax = 255;
// Longest target used whole: "." + target + "." + digits + suffix fits kNameMax.
constexpr std::size_t kLongestWholeTarget = kNameMax - 2 - kRandomDigits - kSuffix.size();
constexpr std::size_t kLongTargetPrefix = 180;

std::string Hex64(std::uint64_t value) {
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return std::string(digits, kRandomDigits);
}

// 64 unpredictable bits from the kernel. Should getrandom fail (it does not block for 8 bytes
// once the pool is ready), the clock and a counter still give a fresh name; O_EXCL keeps it safe.
std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
         (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

// What stands for the target in its temporary names: the target, or for a long one a prefix
// and a hash of the whole name (FNV-1a), so that two long targets never share temporary names.
std::string TargetPart(std::string_view target) {
  if (target.size() <= kLongestWholeTarget) return std::string(target);
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : target) hash = (hash ^ c) * 1099511628211ull;
  return std::string(target.substr(0, kLongTargetPrefix)) + "." + Hex64(hash);
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string RandomTemporaryName(std::string_view target) {
  return "." + TargetPart(target) + "." + Hex64(RandomBits()) + std::string(kSuffix);
}

bool IsTemporaryName(std::string_view name) {
  return name.size() > 1 + kSuffix.size() && name.front() == '.' && name.ends_with(kSuffix);
}

bool IsTemporaryNameOf(std::string_view target, std::string_view name) {
  if (!IsTemporaryName(name)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  if (name == target) return true;  // the fixed name of earlier versions
  const std::string part = TargetPart(target);
  if (name.size() != part.size() + 1 + kRandomDigits || !name.starts_with(part) ||
      name[part.size()] != '.') {
    return false;
  }
  return IsLowerHex(name.substr(part.size() + 1));
}

bool RemoveStaleTemporaries(FileOps& ops, int dirfd, std::string_view target) {
  // A descriptor of its own: the offset of a shared one would be moved by other threads.
  const UniqueFd dir(ops.OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY, 0));
  if (!dir.valid()) return false;
  const std::string prefix = "." + TargetPart(target);
  constexpr std::size_t kBufferSize = 32 * 1024;
  const auto buffer = std::make_unique<char[]>(kBufferSize);
  bool complete = true;
  for (;;) {
    const ssize_t filled = ops.GetDents(dir.get(), buffer.get(), kBufferSize);
    if (filled < 0) return false;
    if (filled == 0) return complete;
    for (std::size_t position = 0; position < static_cast<std::size_t>(filled);) {
      unsigned short record_length = 0;
      std::memcpy(&record_length, buffer.get() + position + offsetof(struct dirent64, d_reclen),
                  sizeof record_length);
      if (record_length == 0) return false;
      const std::string_view name(buffer.get() + position + offsetof(struct dirent64, d_name));
      position += record_length;
      // Most names fail the first comparison; only the target's temporary names pass both.
      if (!name.starts_with(prefix) || !IsTemporaryNameOf(target, name)) continue;
      const int removed = ops.UnlinkAt(dirfd, std::string(name), 0);
      // A directory of such a name is a client's, not a stale file: it stays.
      if (removed < 0 && removed != -ENOENT && removed != -EISDIR) complete = false;
    }
  }
}

std::uint64_t TemporarySweeps::Key(std::uint64_t device, std::uint64_t inode,
                                   std::string_view name) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  const auto mix = [&hash](std::uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) hash = (hash ^ (value & 0xFF)) * 1099511628211ull;
  };
  mix(device);
  mix(inode);
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

bool TemporarySweeps::Claim(std::uint64_t device, std::uint64_t inode, std::string_view name) {
  const std::uint64_t key = Key(device, inode, name);
  const MutexLock lock(mutex_);
  if (swept_.contains(key)) return false;
  if (swept_.size() >= kMaxRemembered) swept_.clear();
  swept_.insert(key);
  return true;
}

void TemporarySweeps::Forget(std::uint64_t device, std::uint64_t inode, std::string_view name) {
  const std::uint64_t key = Key(device, inode, name);
  const MutexLock lock(mutex_);
  swept_.erase(key);
}

}  // namespace morvalen::platform
