// The server's view of its live connections, for an orderly stop and for making room.
//
// Design: every connection task registers its channel for as long as it serves it. A stop
// (Ctrl/C, SIGTERM) marks the registry stopping and cancels every connection that is not
// executing a command, so that idle clients are cut off at once; a logged-in connection that is
// executing one finishes it, sends its reply, and then ends instead of reading the next line. The
// main task waits, bounded, until no connection is left.
//
// Connections that have not logged in yet are the ones a new client may displace: when the task
// list is full, one of them is cancelled (CancelOldestNotLoggedIn), so that a flood of
// connections that never log in cannot shut out clients that do. Those that have failed a login
// go first, then those that have waited longest. A client that logs in does so within a round
// trip of its greeting, long before the flood's later connections make it the oldest. Before
// login a connection can only run P and Q, so cutting one off mid-command loses nothing. One mutex
// guards the map; it is never held while calling out, except for Channel::Cancel, which does not
// block.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "platform/channel.h"
#include "support/mutex.h"

namespace morvalen {

class ConnectionRegistry {
 public:
  /// Adds a connection. Returns false when the server is stopping (the caller ends at once).
  bool Add(platform::Channel& channel) EXCLUDES(mutex_);
  /// Removes a connection; its channel must not be used by the registry afterwards.
  void Remove(platform::Channel& channel) EXCLUDES(mutex_);

  /// Called before executing a command line; false when the server is stopping (then the line
  /// is not executed and the connection ends).
  bool BeginCommand(platform::Channel& channel) EXCLUDES(mutex_);
  /// Called after a command's reply was sent.
  void EndCommand(platform::Channel& channel) EXCLUDES(mutex_);

  /// Records that the connection has logged in: it is no longer one that CancelOldestNotLoggedIn
  /// may pick.
  void MarkLoggedIn(platform::Channel& channel) EXCLUDES(mutex_);

  /// Records that the connection has failed a login: it goes first among those that
  /// CancelOldestNotLoggedIn may pick.
  void MarkLoginFailed(platform::Channel& channel) EXCLUDES(mutex_);

  /// Cancels one connection among those not logged in and not picked before, `except` aside:
  /// the one added first among those that have failed a login, else (unless `failed_only`) the
  /// one added first. One that is executing a command can only be executing P or Q: both are
  /// safe to cut off. Returns false when there is none.
  bool CancelOldestNotLoggedIn(const platform::Channel* except, bool failed_only = false)
      EXCLUDES(mutex_);

  /// The registered connections.
  std::size_t Size() EXCLUDES(mutex_);

  /// Stops accepting commands and cancels every connection that is not executing one, and every
  /// one that has not logged in.
  void Stop() EXCLUDES(mutex_);

  /// Waits until no connection is left, at most `limit`; true when none is left.
  bool WaitUntilEmpty(std::chrono::milliseconds limit) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  CondVar emptied_;
  struct Entry {
    std::uint64_t order = 0;  // when it was added: smaller is older
    bool busy = false;        // executing a command
    bool loggedIn = false;
    bool loginFailed = false;  // a P failed on it
    bool cancelled = false;    // picked to make room already
  };
  // Every registered connection.
  std::unordered_map<platform::Channel*, Entry> entries_ GUARDED_BY(mutex_);
  std::uint64_t nextOrder_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace morvalen
