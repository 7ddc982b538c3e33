/*
 * Lets overlapping reads of one file version share a single load. A caller either waits for the
 * running load, takes a profile that someone still holds, or registers a pending load and runs it
 * without the mutex. Finish then passes the result on and wakes the waiters.
 */
#include "inistore/shared_loads.h"

#include <algorithm>
#include <utility>

namespace morvalen {

std::shared_ptr<const Profile> SharedLoads::Get(const platform::FileIdentity& identity,
                                                const Loader& load) {
  const FileKey key = FileKey::Of(identity);
  std::shared_ptr<Pending> mine;
  {
    MutexLock lock(mutex_);
    auto it = slots_.find(key);
    if (it != slots_.end() && it->second.identity == identity) {
      // The local pointer keeps the pending load alive while waiting, since Finish detaches it
      // from the slot or erases the slot.
      if (std::shared_ptr<Pending> pending = it->second.pending) {
        while (!pending->done) loaded_.Wait(mutex_);
        return pending->result;
      }
      if (std::shared_ptr<const Profile> held = it->second.loaded.lock()) return held;
    }
    // While another version of the file loads, this one loads unshared (after the lock).
    if (it == slots_.end() || !it->second.pending) {
      SweepLocked();
      mine = std::make_shared<Pending>();
      slots_.insert_or_assign(key, Slot{identity, mine, {}});
    }
  }
  if (!mine) return load();
  // Whatever way the load ends (an exception included), its waiters are told.
  struct Ending {
    SharedLoads& loads;
    const FileKey& key;
    const std::shared_ptr<Pending>& mine;
    std::shared_ptr<const Profile> profile;
    ~Ending() { loads.Finish(key, mine, std::move(profile)); }
  } finish{*this, key, mine, nullptr};
  finish.profile = load();
  // The return value is copied before the destructor of `finish` moves the profile out.
  return finish.profile;
}

void SharedLoads::Finish(const FileKey& key, const std::shared_ptr<Pending>& mine,
                         std::shared_ptr<const Profile> profile) {
  MutexLock lock(mutex_);
  const auto it = slots_.find(key);
  if (it != slots_.end() && it->second.pending == mine) {
    if (profile) {
      it->second.pending.reset();
      it->second.loaded = profile;
    } else {
      slots_.erase(it);
    }
  }
  mine->result = std::move(profile);
  mine->done = true;
  // All loads share this condition variable, so waiters for other files wake too and must check
  // their own `done` again.
  loaded_.SignalAll();
}

std::size_t SharedLoads::size() const {
  MutexLock lock(mutex_);
  return slots_.size();
}

void SharedLoads::SweepLocked() {
  if (slots_.size() < sweepAt_) return;
  std::erase_if(slots_, [](const auto& entry) {
    return !entry.second.pending && entry.second.loaded.expired();
  });
  // Doubling spreads the cost of sweeps: with 100 slots left, the next one comes at 200.
  sweepAt_ = std::max<std::size_t>(64, 2 * slots_.size());
}

}  // namespace morvalen
