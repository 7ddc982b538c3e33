#include "session/login_penalties.h"

#include <algorithm>
#include <cstring>

namespace morvalen {

LoginSource LoginSourceOf(const platform::Endpoint& peer) {
  LoginSource source;
  source.family = peer.family;
  switch (peer.family) {
    case platform::Endpoint::Family::kIPv4:
      std::copy_n(peer.address.begin(), 4, source.prefix.begin());
      break;
    case platform::Endpoint::Family::kIPv6:
      std::copy_n(peer.address.begin(), 8, source.prefix.begin());
      break;
    default:
      break;
  }
  return source;
}

std::size_t LoginSourceHash::operator()(const LoginSource& source) const noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, source.prefix.data(), sizeof bits);
  return std::hash<std::uint64_t>{}(bits ^ static_cast<std::uint64_t>(source.family) << 56);
}

LoginPenalties::LoginPenalties(const Limits& limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)) {}

bool LoginPenalties::Admit(const LoginSource& source) {
  MutexLock lock(mutex_);
  const auto found = records_.find(source);
  return found == records_.end() || clock_() >= found->second.allowedAt;
}

LoginPenalties::Turn LoginPenalties::BeginCheck(const LoginSource& source, bool exempt) {
  MutexLock lock(mutex_);
  const TimePoint now = clock_();
  Record& record = Find(source, now);
  if (!exempt && now < record.allowedAt) {
    return {false, std::chrono::ceil<std::chrono::milliseconds>(record.allowedAt - now), true};
  }
  if (!exempt && record.checksRunning >= limits_.checksPerSource) {
    return {false, limits_.busyRetry};
  }
  ++record.checksRunning;
  return {true, {}};
}

void LoginPenalties::EndCheck(const LoginSource& source, Outcome outcome) {
  MutexLock lock(mutex_);
  const TimePoint now = clock_();
  const auto found = records_.find(source);
  if (found == records_.end()) return;  // not begun: nothing to end
  Record& record = found->second;
  record.checksRunning = std::max(record.checksRunning - 1, 0);
  switch (outcome) {
    case Outcome::kLoggedIn:
      record.failures = 0;
      record.allowedAt = {};
      break;
    case Outcome::kFailed: {
      ++record.failures;
      record.lastFailure = now;
      const int beyond = record.failures - limits_.freeFailures;  // 1 for the first penalty
      if (beyond > 0) {
        // Doubling stops well before the shift could overflow: the cap is reached long before.
        std::chrono::milliseconds penalty = limits_.longestPenalty;
        if (beyond <= 30) {
          penalty = std::min<std::chrono::milliseconds>(
              limits_.firstPenalty * (std::int64_t{1} << (beyond - 1)), penalty);
        }
        record.allowedAt = std::max(record.allowedAt, now + penalty);
      }
      break;
    }
    case Outcome::kNotChecked:
      break;
  }
  if (Forgettable(record, now)) records_.erase(found);
}

std::size_t LoginPenalties::SourceCount() {
  MutexLock lock(mutex_);
  return records_.size();
}

bool LoginPenalties::Forgettable(const Record& record, TimePoint now) const {
  if (record.checksRunning > 0) return false;
  if (record.failures == 0) return now >= record.allowedAt;
  return now >= std::max(record.lastFailure, record.allowedAt) + limits_.memory;
}

LoginPenalties::Record& LoginPenalties::Find(const LoginSource& source, TimePoint now) {
  auto found = records_.find(source);
  if (found != records_.end()) {
    // A record past its memory is a fresh start (it may be waiting to be dropped).
    if (Forgettable(found->second, now)) found->second = Record{};
    return found->second;
  }
  if (records_.size() >= limits_.maxSources) MakeRoom(now);
  return records_[source];
}

void LoginPenalties::MakeRoom(TimePoint now) {
  std::erase_if(records_, [&](const auto& entry) { return Forgettable(entry.second, now); });
  if (records_.size() < limits_.maxSources) return;
  // Still full: the record that would be forgotten soonest goes. Sources under the longest
  // penalties are forgotten last, so a flood of new sources cannot wash them out. Records with
  // a running check stay: there are at most as many as connections, far fewer than maxSources.
  auto victim = records_.end();
  TimePoint victim_end = TimePoint::max();
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    const Record& record = it->second;
    if (record.checksRunning > 0) continue;
    const TimePoint end = std::max(record.lastFailure, record.allowedAt) + limits_.memory;
    if (end < victim_end) {
      victim = it;
      victim_end = end;
    }
  }
  if (victim != records_.end()) records_.erase(victim);
}

}  // namespace morvalen
