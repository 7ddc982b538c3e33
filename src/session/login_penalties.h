// Penalties for failed logins, counted per source address.
//
// Design: a guesser that opens many connections from one address must not get more guesses than
// one that uses a single connection, and must not keep real users out. So failed logins are
// counted per source (an IPv4 address, or the /64 prefix of an IPv6 address): the first few
// within a while cost nothing beyond the failed login's own pause; after that the source is under
// a penalty that doubles with every further failure, up to a cap. While it lasts, a password
// from that source waits until the penalty is over, and the source's new connections are
// turned away before they cost a task. A source that stops failing is forgotten after a quiet
// while, so the table stays small; it is also bounded in entries.
//
// A source's passwords are checked at most a few at a time (BeginCheck / EndCheck), so that a
// burst of connections that all send a password at the same moment cannot have them all checked
// before the first failure is counted. Checks are short, so clients that log in at once hardly
// notice.
//
// Thread safety: every member function may be called from any thread; one mutex guards the
// table and is never held while calling out (the clock aside).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/peer_identity.h"
#include "support/mutex.h"

namespace morvalen {

/// Where failed logins are counted: an IPv4 address (/32), or the first 64 bits of an IPv6
/// address (an IPv4-mapped address counts as its IPv4 address). Peers without an address
/// (Unix-domain sockets) share one source.
struct LoginSource {
  platform::Endpoint::Family family = platform::Endpoint::Family::kUnknown;
  std::array<std::uint8_t, 8> prefix{};

  friend bool operator==(const LoginSource&, const LoginSource&) = default;
};

/// The source that `peer` counts as.
LoginSource LoginSourceOf(const platform::Endpoint& peer);

/// For tables keyed by source.
struct LoginSourceHash {
  std::size_t operator()(const LoginSource& source) const noexcept;
};

class LoginPenalties {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  struct Limits {
    int freeFailures = 3;                              ///< failures that bring no penalty
    std::chrono::milliseconds firstPenalty{2000};      ///< after the first failure beyond those
    std::chrono::milliseconds longestPenalty{600000};  ///< each further failure doubles, up to this
    /// A source is forgotten once it has had no failure and no penalty for this long.
    std::chrono::milliseconds memory{600000};
    std::size_t maxSources = 8192;  ///< entries in the table at most
    int checksPerSource = 2;        ///< password checks of one source running at once at most
    /// How long a check waits before asking again when its source's checks are all running.
    std::chrono::milliseconds busyRetry{5};
  };

  /// `clock` must be monotonic; the steady clock unless a test injects its own.
  explicit LoginPenalties(const Limits& limits, Clock clock = &std::chrono::steady_clock::now);
  LoginPenalties(const LoginPenalties&) = delete;
  LoginPenalties& operator=(const LoginPenalties&) = delete;

  /// For a new connection: false while `source` is under a penalty (the connection is then
  /// closed without a greeting).
  bool Admit(const LoginSource& source) EXCLUDES(mutex_);

  /// The answer of BeginCheck.
  struct Turn {
    bool granted = false;               ///< the password may be checked now
    std::chrono::milliseconds wait{0};  ///< otherwise: how long to wait before asking again
    bool penalised = false;             ///< refused because the source is under a penalty
  };
  /// Asks to check a password from `source`. Refused while the source is under a penalty (wait:
  /// the rest of it) or while its checks are all running (wait: busyRetry). When granted, the
  /// caller must call EndCheck for the same source exactly once. An `exempt` check (a client
  /// that runs on this machine as the server's user or root) is granted at once; end it with
  /// kNotChecked, so that it neither counts against its source nor forgives it.
  Turn BeginCheck(const LoginSource& source, bool exempt = false) EXCLUDES(mutex_);

  enum class Outcome {
    kLoggedIn,    ///< the source's failures are forgotten
    kFailed,      ///< counts toward a penalty
    kNotChecked,  ///< the check was given up: nothing is counted
  };
  /// Ends a check that BeginCheck granted.
  void EndCheck(const LoginSource& source, Outcome outcome) EXCLUDES(mutex_);

  /// Sources in the table, for tests.
  std::size_t SourceCount() EXCLUDES(mutex_);

 private:
  struct Record {
    int failures = 0;
    int checksRunning = 0;
    TimePoint lastFailure{};
    TimePoint allowedAt{};  ///< end of the penalty (none when in the past)
  };

  // When `record` may be dropped: never while a check runs; otherwise after `memory` of quiet.
  bool Forgettable(const Record& record, TimePoint now) const;
  // The record of `source`, made (room being made first) when missing.
  Record& Find(const LoginSource& source, TimePoint now) REQUIRES(mutex_);
  // Drops forgettable records, then, when the table is still full, the record that would be
  // forgotten soonest among those without a running check.
  void MakeRoom(TimePoint now) REQUIRES(mutex_);

  const Limits limits_;
  const Clock clock_;
  Mutex mutex_;
  std::unordered_map<LoginSource, Record, LoginSourceHash> records_ GUARDED_BY(mutex_);
};

}  // namespace morvalen
