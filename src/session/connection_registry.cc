#include "session/connection_registry.h"

namespace morvalen {

bool ConnectionRegistry::Add(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  busy_[&channel] = false;
  return true;
}

void ConnectionRegistry::Remove(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  busy_.erase(&channel);
  if (busy_.empty()) emptied_.notify_all();
}

bool ConnectionRegistry::BeginCommand(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  busy_[&channel] = true;
  return true;
}

void ConnectionRegistry::EndCommand(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  busy_[&channel] = false;
  // A stop that came while the command ran: this connection is idle now, so end it.
  if (stopping_) channel.Cancel();
}

void ConnectionRegistry::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (const auto& [channel, busy] : busy_) {
    if (!busy) channel->Cancel();
  }
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, limit, [this] { return busy_.empty(); });
}

}  // namespace morvalen
