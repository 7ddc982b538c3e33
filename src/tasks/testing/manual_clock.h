// A Clock that moves only when a test moves it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tasks/clock.h"

namespace morvalen::testing {

/// NowMs() is what the test set; a timed wait ends when a signal comes or when Advance moves the
/// time to its end. A wait woken by the clock signals the semaphore itself to get out of its
/// untimed wait and reports a time-out, so a real signal that came meanwhile stays counted, as
/// with the system clock. One waiter at a time (the watchdog); thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : now_(start_ms) {}

  std::int64_t NowMs() override {
    std::lock_guard guard(mutex_);
    return now_;
  }

  bool WaitTimed(Semaphore semaphore, std::int32_t limit_ms) override {
    {
      std::lock_guard guard(mutex_);
      waiting_ = semaphore;
      deadline_ = now_ + std::max<std::int32_t>(limit_ms, 1);
      woken_by_clock_ = false;
      ++waits_;
    }
    changed_.notify_all();
    WaitOnSemaphore(semaphore);
    bool timed_out;
    {
      std::lock_guard guard(mutex_);
      waiting_ = nullptr;
      timed_out = woken_by_clock_;
    }
    changed_.notify_all();
    return timed_out;
  }

  /// Moves the time on by `ms`; ends the pending wait when its limit is reached.
  void Advance(std::int64_t ms) {
    std::lock_guard guard(mutex_);
    now_ += ms;
    if (waiting_ != nullptr && !woken_by_clock_ && now_ >= deadline_) {
      woken_by_clock_ = true;
      SignalSemaphore(waiting_);
    }
  }

  /// Timed waits begun so far.
  std::uint64_t waits() {
    std::lock_guard guard(mutex_);
    return waits_;
  }
  /// The time at which the pending wait runs out; meaningful while waiting() is true.
  std::int64_t deadline() {
    std::lock_guard guard(mutex_);
    return deadline_;
  }
  bool waiting() {
    std::lock_guard guard(mutex_);
    return waiting_ != nullptr;
  }

  /// Blocks (bounded: 10 s of real time) until `count` timed waits have begun and one of them is
  /// pending; true when that happened.
  bool WaitForWait(std::uint64_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(10),
                             [&] { return waits_ >= count && waiting_ != nullptr; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_;
  Semaphore waiting_ = nullptr;
  std::int64_t deadline_ = 0;
  bool woken_by_clock_ = false;
  std::uint64_t waits_ = 0;
};

}  // namespace morvalen::testing
