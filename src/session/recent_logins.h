// Sources that logged in successfully not long ago, so that they can be served first.
//
// Design: when guessers spread over many addresses, no per-source rule holds them, and the
// server has to ration password checks for everyone. Its real users mostly come back from
// addresses that logged in before: those are remembered for a while (a day) and served ahead of
// addresses never seen. A guesser cannot get an address in without the password. The table is
// bounded: when full, expired entries go first, then the one that logged in longest ago.
//
// Thread safety: any thread; one mutex guards the table and is never held while calling out
// (the clock aside).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <unordered_map>

#include "session/login_penalties.h"
#include "support/mutex.h"

namespace morvalen {

class RecentLogins {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  struct Limits {
    std::chrono::milliseconds memory{std::chrono::hours(24)};  ///< how long a login counts
    std::size_t maxSources = 4096;                             ///< entries in the table at most
  };

  /// `clock` must be monotonic; the steady clock unless a test injects its own.
  explicit RecentLogins(const Limits& limits, Clock clock = &std::chrono::steady_clock::now)
      : limits_(limits), clock_(std::move(clock)) {}
  RecentLogins(const RecentLogins&) = delete;
  RecentLogins& operator=(const RecentLogins&) = delete;

  /// Records a successful login from `source` now.
  void Record(const LoginSource& source) EXCLUDES(mutex_);
  /// True when `source` logged in successfully within the memory.
  bool Contains(const LoginSource& source) EXCLUDES(mutex_);
  /// Entries in the table, for tests.
  std::size_t size() EXCLUDES(mutex_);

 private:
  const Limits limits_;
  const Clock clock_;
  Mutex mutex_;
  std::unordered_map<LoginSource, TimePoint, LoginSourceHash> lastLogin_ GUARDED_BY(mutex_);
};

}  // namespace morvalen
