/*
 * Keeps a count per source that rises in Take and falls when the Slot handed out is released,
 * destroyed or assigned over. A Slot points back at its owner, which must therefore outlive it; a
 * null owner marks a slot that holds nothing.
 */
#include "session/source_connections.h"

#include <utility>

namespace morvalen {

SourceConnections::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), source_(other.source_) {}

SourceConnections::Slot& SourceConnections::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first, or its count would never fall.
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    source_ = other.source_;
  }
  return *this;
}

void SourceConnections::Slot::Release() {
  // The owner is cleared before Give runs, so a second Release does nothing.
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->Give(source_);
}

std::optional<SourceConnections::Slot> SourceConnections::Take(const LoginSource& source,
                                                               bool beyond_cap) {
  if (cap_ == 0) return Slot();
  MutexLock lock(mutex_);
  // A new source gets a count of 0 here. As cap_ is at least 1, the refusal below cannot leave
  // such an entry behind.
  std::uint32_t& count = counts_[source];
  if (count >= cap_ && !beyond_cap) return std::nullopt;
  ++count;
  return Slot(this, source);
}

std::uint32_t SourceConnections::Count(const LoginSource& source) {
  MutexLock lock(mutex_);
  const auto found = counts_.find(source);
  return found == counts_.end() ? 0 : found->second;
}

void SourceConnections::Give(const LoginSource& source) {
  MutexLock lock(mutex_);
  const auto found = counts_.find(source);
  if (found == counts_.end()) return;
  if (--found->second == 0) counts_.erase(found);
}

}  // namespace morvalen
