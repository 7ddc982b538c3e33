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

void ConnectionRegistry::MarkLoginFailed(platform::Channel& channel) {
  MutexLock lock(mutex_);
  entries_[&channel].loginFailed = true;
}

bool ConnectionRegistry::CancelOldestNotLoggedIn(const platform::Channel* except,
                                                 bool failed_only) {
  MutexLock lock(mutex_);
  // A linear scan: this runs only when the task list is (nearly) full, over at most that many
  // entries.
  platform::Channel* victim = nullptr;
  Entry* victim_entry = nullptr;
  for (auto& [channel, entry] : entries_) {
    if (entry.loggedIn || entry.cancelled || channel == except) continue;
    if (failed_only && !entry.loginFailed) continue;
    // Failed logins first: under a guessing attack those are the guessers' connections.
    if (victim_entry == nullptr || std::pair(!entry.loginFailed, entry.order) <
                                       std::pair(!victim_entry->loginFailed, victim_entry->order)) {
      victim = channel;
      victim_entry = &entry;
    }
  }
  if (victim == nullptr) return false;
  victim_entry->cancelled = true;
  victim->Cancel();
  return true;
}

std::size_t ConnectionRegistry::Size() {
  MutexLock lock(mutex_);
  return entries_.size();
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
