#include "session/connection_registry.h"

namespace morvalen {

bool ConnectionRegistry::Add(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  idle_.insert(&channel);
  return true;
}

void ConnectionRegistry::Remove(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  idle_.erase(&channel);
  busy_.erase(&channel);
  if (idle_.empty() && busy_.empty()) emptied_.notify_all();
}

bool ConnectionRegistry::BeginCommand(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  idle_.erase(&channel);
  busy_.insert(&channel);
  return true;
}

void ConnectionRegistry::EndCommand(platform::Channel& channel) {
  std::lock_guard lock(mutex_);
  busy_.erase(&channel);
  idle_.insert(&channel);
  // A stop that came while the command ran: this connection is idle now, so end it.
  if (stopping_) channel.Cancel();
}

void ConnectionRegistry::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (platform::Channel* channel : idle_) channel->Cancel();
}

bool ConnectionRegistry::WaitUntilEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, limit, [this] { return idle_.empty() && busy_.empty(); });
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return idle_.size() + busy_.size();
}

}  // namespace morvalen
