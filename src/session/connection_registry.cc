#include "session/connection_registry.h"

#include <utility>

namespace morvalen {

bool ConnectionRegistry::Add(platform::Channel& channel) {
  MutexLock lock(mutex_);
  if (stopping_) return false;
  entries_[&channel] = Entry{.order = nextOrder_++};
  return true;
}

void ConnectionRegistry::Remove(platform::Channel& channel) {
  MutexLock lock(mutex_);
  entries_.erase(&channel);
  if (entries_.empty()) emptied_.SignalAll();
}

bool ConnectionRegistry::BeginCommand(platform::Channel& channel) {
  MutexLock lock(mutex_);
  if (stopping_) return false;
  entries_[&channel].busy = true;
  return true;
}

void ConnectionRegistry::EndCommand(platform::Channel& channel) {
  MutexLock lock(mutex_);
  entries_[&channel].busy = false;
  // A stop that came while the command ran: this connection is idle now, so end it.
  if (stopping_) channel.Cancel();
}

void ConnectionRegistry::Stop() {
  MutexLock lock(mutex_);
  stopping_ = true;
  for (const auto& [channel, entry] : entries_) {
    // Before login a command can only be P (which may wait out a login penalty) or Q: cutting
    // one off loses nothing.
    if (!entry.busy || !entry.loggedIn) channel->Cancel();
  }
}

void ConnectionRegistry::MarkLoggedIn(platform::Channel& channel) {
  MutexLock lock(mutex_);
  entries_[&channel].loggedIn = true;
}

bool ConnectionRegistry::CancelOldestNotLoggedIn(const platform::Channel* except) {
  MutexLock lock(mutex_);
  // A linear scan: this runs only when the task list is full, over at most that many entries.
  platform::Channel* oldest = nullptr;
  Entry* oldest_entry = nullptr;
  for (auto& [channel, entry] : entries_) {
    if (entry.loggedIn || entry.cancelled || channel == except) continue;
    // Idle ones first: one executing P may sit out a wrong password's delay before it ends.
    if (oldest_entry == nullptr ||
        std::pair(entry.busy, entry.order) < std::pair(oldest_entry->busy, oldest_entry->order)) {
      oldest = channel;
      oldest_entry = &entry;
    }
  }
  if (oldest == nullptr) return false;
  oldest_entry->cancelled = true;
  oldest->Cancel();
  return true;
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(mutex_);
  while (!entries_.empty()) {
    if (!emptied_.WaitUntil(mutex_, deadline)) return entries_.empty();
  }
  return true;
}

}  // namespace morvalen
