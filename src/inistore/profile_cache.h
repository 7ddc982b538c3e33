// A bounded cache of parsed INI files, shared by all connection threads.
//
// Entries are keyed by the file's device and inode and are valid only while the file's whole
// identity (size, modification and change times too) is the same. Timestamps have a coarse
// granularity, so a file changed twice within one tick could keep its identity; the store
// therefore inserts only files whose last change lies well before the moment they were checked
// (see IniStore), and a later change then always shows in the identity.
//
// Thread safety: every member may be called from any thread. Lookups share the table's lock, so
// a hit waits for no other reader and writes nothing but the entry's recency stamp (and only
// when it is behind); inserts, which are rare (a file read after it changed and settled), and
// drops of stale entries take it exclusively. Recency is a stamp per entry, not a list: eviction
// scans the stamps for the least recently used, which costs time proportional to the number of
// entries, on inserts only. Profiles are shared, so an evicted profile stays valid for whoever
// still holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "inistore/file_key.h"
#include "inistore/profile.h"
#include "platform/confined_files.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"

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
  struct Entry {
    Entry(const platform::FileIdentity& id, std::shared_ptr<const Profile> p, std::size_t c,
          std::uint64_t stamp)
        : identity(id), profile(std::move(p)), cost(c), used_at(stamp) {}
    platform::FileIdentity identity;
    std::shared_ptr<const Profile> profile;
    std::size_t cost = 0;
    // The clock's value at the last hit (or insert): larger is more recent. Written by readers
    // under the shared lock, hence atomic.
    std::atomic<std::uint64_t> used_at;
  };
  using Table = std::unordered_map<FileKey, Entry, FileKeyHash>;

  void EraseLocked(Table::iterator it) REQUIRES(mutex_);
  // Drops the entry of `identity`'s file unless it is of that very version.
  void DropStale(const platform::FileIdentity& identity);

  const std::size_t capacity_;
  mutable SharedMutex mutex_;
  Table entries_ GUARDED_BY(mutex_);
  std::size_t used_ GUARDED_BY(mutex_) = 0;
  // The recency clock: advanced by two on every insert (under the exclusive lock), so that a hit
  // after an insert, which takes the clock's value, counts as more recent than that insert.
  std::atomic<std::uint64_t> clock_{0};
};

}  // namespace morvalen
