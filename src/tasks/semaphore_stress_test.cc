// Timed waits with short limits racing signals, many tasks, bounded in count and time. Run under
// ThreadSanitizer it also proves the absence of data races in the semaphore and task code.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/sync_services.h"
#include "tasks/semaphore.h"
#include "tasks/test_support.h"

namespace morvalen {
namespace {

constexpr int kWaiters = 8;
constexpr int kSignallers = 3;
constexpr int kWaitsPerWaiter = 400;
constexpr int kSignalsPerSignaller = 600;
constexpr std::uint32_t kTimeBudgetMs = 8000;

struct Shared {
  Semaphore semaphore = NewSemaphore(0);
  std::uint32_t deadline = 0;  // on the millisecond counter
  std::atomic<int> signals{0};
  std::atomic<int> taken{0};
  std::atomic<int> invariant_breaks{0};
  std::atomic<int> early_suspensions{0};
  std::atomic<int> short_time_outs{0};
  std::atomic<int> waiter_number{0};
};

bool PastDeadline(const Shared& shared) {
  return static_cast<std::int32_t>(platform::Sync().MillisecondCount() - shared.deadline) >= 0;
}

void Waiter(void* argument) {
  auto& shared = *static_cast<Shared*>(argument);
  const int number = shared.waiter_number++;
  for (int i = 0; i < kWaitsPerWaiter && !PastDeadline(shared); ++i) {
    const std::int32_t limit = 1 + (i + number) % 3;
    const std::uint32_t start = platform::Sync().MillisecondCount();
    const bool timed_out = WaitOnSemaphoreTimed(shared.semaphore, limit);
    if (!timed_out) {
      ++shared.taken;
    } else if (platform::Sync().MillisecondCount() - start + 1 <
               static_cast<std::uint32_t>(limit)) {
      ++shared.short_time_outs;
    }
  }
  // No wake-up of the race may be left over to end this later suspension early.
  if (!SuspendCaller(CurrentTaskId(), 5)) ++shared.early_suspensions;
}

void Signaller(void* argument) {
  auto& shared = *static_cast<Shared*>(argument);
  for (int i = 0; i < kSignalsPerSignaller && !PastDeadline(shared); ++i) {
    SignalSemaphore(shared.semaphore);
    ++shared.signals;
    const SemaphoreState state = InspectSemaphore(shared.semaphore);
    // Whenever the access lock is free: a positive count only with an empty queue, a negative
    // count with exactly that many queued tasks.
    if ((state.count >= 0 && state.queued != 0) ||
        (state.count < 0 && state.queued != static_cast<std::uint32_t>(-state.count))) {
      ++shared.invariant_breaks;
    }
    if (i % 7 == 0) SleepFor(1);
  }
}

TEST(SemaphoreStressTest, SignalsRacingShortTimedWaitsAreNeitherLostNorDuplicated) {
  Shared shared;
  shared.deadline = platform::Sync().MillisecondCount() + kTimeBudgetMs;
  const std::uint32_t base = LiveTaskCount();
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(StartTaskWithArgument(Waiter, kTaskPriority, "stress waiter", &shared));
  }
  for (int i = 0; i < kSignallers; ++i) {
    ASSERT_TRUE(StartTaskWithArgument(Signaller, kTaskPriority, "stress signal", &shared));
  }
  ASSERT_TRUE(testing::WaitForLiveCount(base));

  const SemaphoreState state = InspectSemaphore(shared.semaphore);
  EXPECT_EQ(state.queued, 0u);
  EXPECT_GE(state.count, 0);
  EXPECT_EQ(shared.invariant_breaks, 0);
  EXPECT_EQ(shared.early_suspensions, 0);
  EXPECT_EQ(shared.short_time_outs, 0);
  // Every signal was taken by exactly one wait or is still counted: none lost, none doubled.
  EXPECT_EQ(shared.taken + state.count, shared.signals);
  EXPECT_GT(shared.taken, 0);
  DisposeSemaphore(shared.semaphore);
}

}  // namespace
}  // namespace morvalen
