// Helpers for the tests of the threads subsystem.
#pragma once

#include <gtest/gtest.h>

#include "platform/process_type.h"
#include "tasks/semaphore.h"
#include "tasks/task_control.h"

namespace morvalen::testing {

/// Waits (bounded: 10 s) until LiveTaskCount() is `count`; true when it got there.
inline bool WaitForLiveCount(std::uint32_t count) {
  for (int i = 0; i < 10000; ++i) {
    if (LiveTaskCount() == count) return true;
    SleepFor(1);
  }
  return LiveTaskCount() == count;
}

/// Waits (bounded: 10 s) until `semaphore` has `queued` tasks in its queue.
inline bool WaitForQueued(Semaphore semaphore, std::uint32_t queued) {
  for (int i = 0; i < 10000; ++i) {
    if (InspectSemaphore(semaphore).queued == queued) return true;
    SleepFor(1);
  }
  return false;
}

/// For death tests: fault lines go to standard error as plain lines, whatever standard output
/// is, and the child is a fresh process (threadsafe style). Call first in the test body.
inline void PrepareFaultChild() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::SetProcessType(platform::ProcessType::kWindowed, false);
}

}  // namespace morvalen::testing
