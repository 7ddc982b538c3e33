// The time a task counts against: the steady clock, or a clock a test moves by hand.
//
// Code that waits for a time-out (the idle watchdog) reads the time and waits on its semaphore
// through a Clock, so that a test can run it against a ManualClock (tasks/testing/manual_clock.h)
// and check the time-out to the millisecond without real sleeps.
#pragma once

#include <cstdint>

#include "tasks/semaphore.h"

namespace morvalen {

/// Thread-safe: any number of tasks may read and wait at once.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Milliseconds since an arbitrary start; never goes back. 64 bits, so that adding the
  /// longest time-out never wraps.
  virtual std::int64_t NowMs() = 0;
  /// WaitOnSemaphoreTimed measured by this clock: takes one signal of `semaphore`, waiting until
  /// NowMs() has moved on by `limit_ms` (0 or less: 1) at most. True when the limit ran out first
  /// (the signal, if one came meanwhile, then stays counted); false when a signal was taken.
  /// Tasks only.
  virtual bool WaitTimed(Semaphore semaphore, std::int32_t limit_ms) = 0;
};

/// The steady clock and the semaphore's own timed wait. Process-wide, never destroyed.
Clock& SystemClock();

}  // namespace morvalen
