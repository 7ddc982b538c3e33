/*
 * Keeps the whole rate in one time, `next_`, which reservations and counted failures move forward
 * and releases move back.
 */
#include "session/failure_rate.h"

#include <algorithm>

namespace morvalen {

FailureRate::FailureRate(const Limits& limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)), next_(clock_()) {}

std::chrono::milliseconds FailureRate::Reserve() {
  MutexLock lock(mutex_);
  const TimePoint now = clock_();
  const TimePoint start = std::max(next_, now);
  // Within the burst: `start` lies less than `burst` intervals ahead.
  const TimePoint allowed = start - limits_.interval * std::max(limits_.burst - 1, 0);
  // With a 100 ms interval and a burst of 3, the fourth call at the same instant gets 100 ms.
  // Rounding up keeps a wait below 1 ms from reading as zero, which means reserved.
  if (now < allowed) return std::chrono::ceil<std::chrono::milliseconds>(allowed - now);
  next_ = start + limits_.interval;
  return std::chrono::milliseconds(0);
}

void FailureRate::Release() {
  MutexLock lock(mutex_);
  next_ -= limits_.interval;
}

void FailureRate::Count() {
  MutexLock lock(mutex_);
  const TimePoint now = clock_();
  next_ = std::min(std::max(next_, now) + limits_.interval, now + limits_.longestBacklog);
}

}  // namespace morvalen
