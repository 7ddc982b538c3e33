#include "inistore/profile_cache.h"

namespace morvalen {
namespace {
// Bookkeeping of one entry besides the profile itself.
constexpr std::size_t kEntryOverhead = 128;
}  // namespace

std::shared_ptr<const Profile> ProfileCache::Find(const platform::FileIdentity& identity) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(FileKey{identity.device, identity.inode});
  if (it == entries_.end()) return nullptr;
  if (!(it->second.identity == identity)) {
    EraseLocked(it);
    return nullptr;
  }
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.profile;
}

void ProfileCache::Insert(const platform::FileIdentity& identity,
                          std::shared_ptr<const Profile> profile) {
  if (!profile) return;
  const std::size_t cost = profile->MemoryUsage() + kEntryOverhead;
  const std::lock_guard<std::mutex> lock(mutex_);
  const FileKey key{identity.device, identity.inode};
  if (auto it = entries_.find(key); it != entries_.end()) EraseLocked(it);
  if (cost > capacity_) return;
  while (used_ + cost > capacity_ && !recency_.empty()) {
    EraseLocked(entries_.find(recency_.back()));
  }
  recency_.push_front(key);
  entries_.emplace(key, Entry{identity, std::move(profile), cost, recency_.begin()});
  used_ += cost;
}

void ProfileCache::EraseLocked(std::unordered_map<FileKey, Entry, FileKeyHash>::iterator it) {
  used_ -= it->second.cost;
  recency_.erase(it->second.recency);
  entries_.erase(it);
}

void ProfileCache::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  recency_.clear();
  used_ = 0;
}

std::size_t ProfileCache::memory_used() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

std::size_t ProfileCache::entry_count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace morvalen
