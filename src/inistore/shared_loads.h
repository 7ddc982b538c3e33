// Loads of one unchanged file that overlap share one load.
//
// A large file that many connections read at once (each selects it and reads a value) would be
// read and parsed by every one of them, each parse as large as the file: memory would grow with
// the number of readers. Here the first reader of a file version loads it; readers that come
// while it loads wait for its result, and readers that come while someone still holds the result
// get it again without a load. Only versions that the caller knows to be settled (see
// IniStoreOptions::settled_ns) may be shared: a version's identity must tell its content.
//
// Thread safety: every member may be called from any thread. One mutex guards the table; it is
// not held while a load runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "inistore/file_key.h"
#include "inistore/profile.h"
#include "platform/confined_files.h"
#include "support/mutex.h"

namespace morvalen {

class SharedLoads {
 public:
  using Loader = std::function<std::shared_ptr<const Profile>()>;

  SharedLoads() = default;
  SharedLoads(const SharedLoads&) = delete;
  SharedLoads& operator=(const SharedLoads&) = delete;

  /// The profile of the file version `identity`: one that is still held somewhere, or the result
  /// of the load of that version in progress (waited for; nullptr when that load failed), or
  /// else what `load` gives, run in the calling thread and shared while it is held. A load of
  /// another version of the same file in progress is not waited for: `load` runs unshared.
  std::shared_ptr<const Profile> Get(const platform::FileIdentity& identity, const Loader& load)
      EXCLUDES(mutex_);

  /// Versions that the table remembers (loading, or held somewhere when last looked at).
  std::size_t size() const EXCLUDES(mutex_);

 private:
  struct Pending {
    bool done = false;  // guarded by SharedLoads::mutex_
    std::shared_ptr<const Profile> result;
  };
  struct Slot {
    platform::FileIdentity identity;
    std::shared_ptr<Pending> pending;     // while loading
    std::weak_ptr<const Profile> loaded;  // after
  };

  // Ends the load of `key` that `mine` stands for: hands `profile` to its waiters and keeps it for
  // later readers while it is held.
  void Finish(const FileKey& key, const std::shared_ptr<Pending>& mine,
              std::shared_ptr<const Profile> profile) EXCLUDES(mutex_);
  // Drops the slots whose profiles nobody holds any more, when the table has grown.
  void SweepLocked() REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVar loaded_;
  std::unordered_map<FileKey, Slot, FileKeyHash> slots_ GUARDED_BY(mutex_);
  std::size_t sweepAt_ GUARDED_BY(mutex_) = 64;
};

}  // namespace morvalen
