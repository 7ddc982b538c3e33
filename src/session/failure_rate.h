// A server-wide rate for failed logins.
//
// Design: per-source penalties cannot hold a guesser that takes a fresh address every few
// guesses. So failed logins also share one rate for the whole server (10 a second by default,
// with a small burst). A password from a source without a recent successful login reserves its
// place in that rate before it is checked, waiting while the rate is used up, and gives the
// place back when it turns out right: so only failures use the rate, and sources that logged in
// before are never made to wait for it. The reservations follow the generic cell rate algorithm:
// one theoretical arrival time, moved on by one interval per reservation.
//
// Thread safety: any thread; one mutex guards the state and is never held while calling out
// (the clock aside).
#pragma once

#include <chrono>
#include <functional>

#include "support/mutex.h"

namespace morvalen {

class FailureRate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  struct Limits {
    std::chrono::microseconds interval{100000};  ///< one failure per interval: 10 a second
    int burst = 5;                               ///< failures let through at once after a pause
    /// How far ahead failures that did not wait (from sources that logged in before) may push
    /// the rate, so that they cannot make the others wait for ever.
    std::chrono::milliseconds longestBacklog{10000};
  };

  /// `clock` must be monotonic; the steady clock unless a test injects its own.
  explicit FailureRate(const Limits& limits, Clock clock = &std::chrono::steady_clock::now);
  FailureRate(const FailureRate&) = delete;
  FailureRate& operator=(const FailureRate&) = delete;

  /// Reserves a place for one failure: zero when reserved (then call Release if the login
  /// succeeds or is not checked), otherwise how long to wait before asking again.
  std::chrono::milliseconds Reserve() EXCLUDES(mutex_);
  /// Gives back a place that Reserve gave.
  void Release() EXCLUDES(mutex_);
  /// Counts a failure that did not reserve a place, without waiting.
  void Count() EXCLUDES(mutex_);

 private:
  const Limits limits_;
  const Clock clock_;
  Mutex mutex_;
  TimePoint next_ GUARDED_BY(mutex_);  ///< the theoretical arrival time
};

}  // namespace morvalen
