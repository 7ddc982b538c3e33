/*
 * Keeps the time of each source's latest login in a bounded table under one mutex; expired entries
 * go only when looked up or when a new source finds the table full.
 */
#include "session/recent_logins.h"

#include <algorithm>

namespace morvalen {

void RecentLogins::Record(const LoginSource& source) {
  MutexLock lock(mutex_);
  const TimePoint now = clock_();
  // A source already present only has its time overwritten, so nothing is evicted for it.
  if (lastLogin_.size() >= limits_.maxSources && !lastLogin_.contains(source)) {
    // A linear pass: only when the table is full, and only for a successful login.
    std::erase_if(lastLogin_,
                  [&](const auto& entry) { return now - entry.second >= limits_.memory; });
    if (lastLogin_.size() >= limits_.maxSources) {
      lastLogin_.erase(
          std::min_element(lastLogin_.begin(), lastLogin_.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  lastLogin_[source] = now;
}

bool RecentLogins::Contains(const LoginSource& source) {
  MutexLock lock(mutex_);
  const auto found = lastLogin_.find(source);
  if (found == lastLogin_.end()) return false;
  // An entry exactly `limits_.memory` old has expired, matching the sweep in Record.
  if (clock_() - found->second < limits_.memory) return true;
  lastLogin_.erase(found);
  return false;
}

// May count expired entries not yet removed.
std::size_t RecentLogins::size() {
  MutexLock lock(mutex_);
  return lastLogin_.size();
}

}  // namespace morvalen
