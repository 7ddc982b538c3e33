// What every password check of the server shares besides the per-source penalties: the sources
// that logged in recently, the server-wide rate of failures, and the gate of hash checks.
#pragma once

#include <cstdint>

#include "session/counting_gate.h"
#include "session/failure_rate.h"
#include "session/recent_logins.h"

namespace morvalen {

/// Sources that logged in within the last day are served first: they neither wait for the
/// failure rate nor queue behind others for a hash check. Thread safety: that of its parts.
struct LoginThrottle {
  /// `hash_checks`: hash checks at once at most (the processors).
  explicit LoginThrottle(std::uint64_t hash_checks) : hashChecks(hash_checks) {}

  RecentLogins recentLogins{RecentLogins::Limits{}};
  FailureRate failures{FailureRate::Limits{}};
  CountingGate hashChecks;
};

}  // namespace morvalen
