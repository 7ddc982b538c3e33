// A bounded cache of parsed INI files, shared by all connection threads.
//
// Entries are keyed by the file's device and inode and are valid only while the file's whole
// identity (size, modification and change times too) is the same. Timestamps have a coarse
// granularity, so a file changed twice within one tick could keep its identity; the store
// therefore inserts only files whose last change lies well before the moment they were checked
// (see IniStore), and a later change then always shows in the identity.
//
// Thread safety: every member may be called from any thread; one mutex guards the table. Profiles
// are shared, so an evicted profile stays valid for whoever still holds it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "inistore/profile.h"
#include "platform/confined_files.h"

namespace morvalen {

class ProfileCache {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;

  explicit ProfileCache(std::size_t capacity_bytes = kDefaultCapacity)
      : capacity_(capacity_bytes) {}
  ProfileCache(const ProfileCache&) = delete;
  ProfileCache& operator=(const ProfileCache&) = delete;

  /// The cached profile of exactly this file version, or nullptr. An entry of the same file with
  /// another identity is dropped.
  std::shared_ptr<const Profile> Find(const platform::FileIdentity& identity);

  /// Caches `profile` as the content of `identity`, evicting the least recently used entries to
  /// stay within the capacity. A profile larger than the whole capacity is not cached.
  void Insert(const platform::FileIdentity& identity, std::shared_ptr<const Profile> profile);

  void Clear();
  std::size_t memory_used() const;
  std::size_t entry_count() const;

 private:
  struct FileKey {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const FileKey&) const = default;
  };
  struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const noexcept {
      return std::hash<std::uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
    }
  };
  struct Entry {
    platform::FileIdentity identity;
    std::shared_ptr<const Profile> profile;
    std::size_t cost = 0;
    std::list<FileKey>::iterator recency;  // position in recency_, front = most recent
  };

  void EraseLocked(std::unordered_map<FileKey, Entry, FileKeyHash>::iterator it);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<FileKey, Entry, FileKeyHash> entries_;  // guarded by mutex_
  std::list<FileKey> recency_;                               // guarded by mutex_
  std::size_t used_ = 0;                                     // guarded by mutex_
};

}  // namespace morvalen
