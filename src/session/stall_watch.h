// The time a large transfer may stand still on the client's side before its connection ends.
//
// A line past kSmallRequest holds memory of the budget while it arrives, and a long reply holds
// the value it is sent from until the client has read it. A client that stops sending its line or
// stops reading its reply must not keep that memory (or its slot) for the whole idle time-out:
// the connection task arms the watch while it waits for the client in such a transfer, and the
// connection's idle watchdog ends the connection once the watch has been armed for
// kStallLimitMs without being armed again. Waits that are the server's own (for memory) are not
// counted: the watch is disarmed during them.
//
// Thread safety: Arm and Disarm are called by the connection task only; Deadline by its watchdog.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "tasks/clock.h"
#include "tasks/semaphore.h"

namespace morvalen {

/// How long a watched transfer may go without progress.
inline constexpr std::int64_t kStallLimitMs = 10000;

class StallWatch {
 public:
  /// `wake` is the watchdog's semaphore: signalled when the watch is armed after being
  /// disarmed, so that the watchdog counts from then on. Both must outlive the watch.
  StallWatch(Clock& clock, Semaphore wake) : clock_(clock), wake_(wake) {}
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  /// The transfer waits for the client from now on: it has kStallLimitMs to move it on.
  void Arm() {
    if (armedAtMs_.exchange(clock_.NowMs(), std::memory_order_relaxed) == kDisarmed) {
      SignalSemaphore(wake_);
    }
  }
  /// The transfer has ended, or waits for the server itself.
  void Disarm() { armedAtMs_.store(kDisarmed, std::memory_order_relaxed); }

  /// When the connection is to end if the watch is not armed again meanwhile; nullopt while
  /// disarmed.
  std::optional<std::int64_t> Deadline() const {
    const std::int64_t armed = armedAtMs_.load(std::memory_order_relaxed);
    if (armed == kDisarmed) return std::nullopt;
    return armed + kStallLimitMs;
  }

 private:
  static constexpr std::int64_t kDisarmed = INT64_MIN;
  Clock& clock_;
  Semaphore wake_;
  std::atomic<std::int64_t> armedAtMs_{kDisarmed};
};

/// One watched transfer: armed at each wait for the client, disarmed at its end (on every path)
/// and during the server's own waits. Without a watch (null) it does nothing.
class WatchedTransfer {
 public:
  explicit WatchedTransfer(StallWatch* watch) : watch_(watch) {}
  ~WatchedTransfer() { Pause(); }
  WatchedTransfer(const WatchedTransfer&) = delete;
  WatchedTransfer& operator=(const WatchedTransfer&) = delete;

  /// About to wait for the client.
  void WaitForClient() {
    if (watch_ != nullptr) watch_->Arm();
  }
  /// About to wait for the server's own reasons, or done.
  void Pause() {
    if (watch_ != nullptr) watch_->Disarm();
  }

 private:
  StallWatch* watch_;
};

}  // namespace morvalen
