// The server's view of its live connections, for an orderly stop.
//
// Design: every connection task registers its channel for as long as it serves it. A stop
// (Ctrl/C, SIGTERM) marks the registry stopping and cancels every connection that is not
// executing a command, so that idle clients are cut off at once; a connection that is executing
// one finishes it, sends its reply, and then ends instead of reading the next line. The main
// task waits, bounded, until no connection is left. One mutex guards the set; it is never held
// while calling out, except for Channel::Cancel, which does not block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "platform/channel.h"

namespace morvalen {

class ConnectionRegistry {
 public:
  /// Adds a connection. Returns false when the server is stopping (the caller ends at once).
  bool Add(platform::Channel& channel);
  /// Removes a connection; its channel must not be used by the registry afterwards.
  void Remove(platform::Channel& channel);

  /// Called before executing a command line; false when the server is stopping (then the line
  /// is not executed and the connection ends).
  bool BeginCommand(platform::Channel& channel);
  /// Called after a command's reply was sent.
  void EndCommand(platform::Channel& channel);

  /// Stops accepting commands and cancels every connection that is not executing one.
  void Stop();

  /// Waits until no connection is left, at most `limit`; true when none is left.
  bool WaitUntilEmpty(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_map<platform::Channel*, bool> busy_;  // every registered connection: executing?
  bool stopping_ = false;
};

}  // namespace morvalen
