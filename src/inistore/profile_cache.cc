/*
 * Keeps parsed profiles under a key taken from the file's identity and returns one only while the
 * full identity still matches. Lookups share a reader lock and change only atomics; inserting,
 * dropping and clearing take the writer lock. Evicting the least recently used entries keeps the
 * summed costs in used_ within capacity_.
 */
#include "inistore/profile_cache.h"

#include <mutex>

namespace morvalen {
namespace {
// Bookkeeping of one entry besides the profile itself.
constexpr std::size_t kEntryOverhead = 128;
}  // namespace

std::shared_ptr<const Profile> ProfileCache::Find(const platform::FileIdentity& identity) {
  {
    const ReaderMutexLock lock(mutex_);
    const auto it = entries_.find(FileKey::Of(identity));
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    if (entry.identity == identity) {
      // Written only when behind, so that readers of one hot entry do not keep writing its line.
      const std::uint64_t now = clock_.load(std::memory_order_relaxed);
      if (entry.used_at.load(std::memory_order_relaxed) != now) {
        entry.used_at.store(now, std::memory_order_relaxed);
      }
      return entry.profile;
    }
  }
  // Erasing needs the writer lock, so the reader lock's scope has to end first.
  DropStale(identity);
  return nullptr;
}

void ProfileCache::DropStale(const platform::FileIdentity& identity) {
  const WriterMutexLock lock(mutex_);
  const auto it = entries_.find(FileKey::Of(identity));
  // Compared again because another thread may have replaced the entry between the two locks.
  if (it != entries_.end() && !(it->second.identity == identity)) EraseLocked(it);
}

void ProfileCache::Insert(const platform::FileIdentity& identity,
                          std::shared_ptr<const Profile> profile) {
  if (!profile) return;
  const std::size_t cost = profile->MemoryUsage() + kEntryOverhead;
  std::shared_ptr<const Profile> replaced;  // released after the lock
  const WriterMutexLock lock(mutex_);
  const FileKey key = FileKey::Of(identity);
  if (auto it = entries_.find(key); it != entries_.end()) {
    replaced = std::move(it->second.profile);
    EraseLocked(it);
  }
  // Checked after the old entry is gone, so an oversized profile leaves nothing cached for its
  // file.
  if (cost > capacity_) return;
  while (used_ + cost > capacity_ && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.used_at.load(std::memory_order_relaxed) <
          oldest->second.used_at.load(std::memory_order_relaxed)) {
        oldest = it;
      }
    }
    EraseLocked(oldest);
  }
  // A new entry starts one behind the clock, so its first hit ranks it higher: from clock 0, A
  // gets 1 and the clock 2; a hit lifts A to 2; B then gets 3.
  const std::uint64_t stamp = clock_.load(std::memory_order_relaxed) + 2;
  clock_.store(stamp, std::memory_order_relaxed);
  entries_.try_emplace(key, identity, std::move(profile), cost, stamp - 1);
  used_ += cost;
}

void ProfileCache::EraseLocked(Table::iterator it) {
  // The cost is read first, as erasing destroys the entry.
  used_ -= it->second.cost;
  entries_.erase(it);
}

void ProfileCache::Clear() {
  Table dropped;  // profiles released after the lock
  const WriterMutexLock lock(mutex_);
  dropped.swap(entries_);
  used_ = 0;
}

std::size_t ProfileCache::memory_used() const {
  const ReaderMutexLock lock(mutex_);
  return used_;
}

std::size_t ProfileCache::entry_count() const {
  const ReaderMutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace morvalen
