/*
 * Drives the semaphore through its public calls and reads the count and queue back with
 * InspectSemaphore. Tests that need several waiters, or a race at a time-out, block in separate
 * tasks that receive a struct from the test by pointer; a drop in the live task count shows that
 * such a task is done, and 1 means that just the main task is left. Races are made repeatable by a
 * FaultInjectingSync installed for a scope, which ties an answer or a callback to a platform call.
 * Task set-up must run before such a scope, hence the bare LiveTaskCount calls: otherwise the main
 * task's wake event would be created through services that go away with the scope.
 */
#include "tasks/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/fault_injecting_sync.h"
#include "tasks/lock.h"
#include "tasks/test_support.h"

namespace morvalen {
namespace {

using platform::FaultInjectingSync;
using Op = FaultInjectingSync::Op;
using testing::WaitForLiveCount;
using testing::WaitForQueued;

TEST(SemaphoreTest, CountsSignalsWithoutWaiters) {
  enum Wait { kTimed, kDraining };
  struct Case {
    const char* name;
    std::uint32_t initial;
    int signals;
    std::vector<std::pair<Wait, bool>> waits;  // each wait (limit 20 ms) and its timed-out result
    std::int32_t final_count;
  };
  // In the draining case three signals make the count 3; the first wait lowers it to 2, finds it
  // not negative and clears it to 0. The second lowers it to -1, queues, runs out after 20 ms and
  // raises it to 0 again.
  const Case cases[] = {
      {"one signal, one wait", 0, 1, {{kTimed, false}}, 0},
      {"three signals, three waits", 0, 3, {{kTimed, false}, {kTimed, false}, {kTimed, false}}, 0},
      {"draining takes all pending signals", 0, 3, {{kDraining, false}, {kDraining, true}}, 0},
      {"initial count", 2, 0, {{kTimed, false}, {kTimed, false}, {kTimed, true}}, 0},
      {"a wait that runs out leaves nothing behind", 0, 0, {{kTimed, true}}, 0},
      {"signals stay counted", 0, 5, {{kTimed, false}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Semaphore semaphore = NewSemaphore(c.initial);
    for (int i = 0; i < c.signals; ++i) SignalSemaphore(semaphore);
    for (const auto& [wait, timed_out] : c.waits) {
      EXPECT_EQ(wait == kTimed ? WaitOnSemaphoreTimed(semaphore, 20)
                               : WaitOnSemaphoreTimedDraining(semaphore, 20),
                timed_out);
    }
    const SemaphoreState state = InspectSemaphore(semaphore);
    EXPECT_EQ(state.count, c.final_count);
    EXPECT_EQ(state.queued, 0u);
    DisposeSemaphore(semaphore);
    EXPECT_EQ(semaphore, nullptr);
  }
}

TEST(SemaphoreTest, ALimitOfZeroOrLessWaitsOneMillisecond) {
  LiveTaskCount();
  // The limit is raised to 1 before it is converted to unsigned; without that, -5 would become a
  // wait of 4294967291 ms.
  for (std::int32_t limit : {0, -5, INT_MIN}) {
    FaultInjectingSync sync;
    platform::ScopedSyncServices scope(sync);
    Semaphore semaphore = NewSemaphore(0);
    EXPECT_TRUE(WaitOnSemaphoreTimed(semaphore, limit));
    // Comparing the whole list also shows that the wait suspended once and did not go round again.
    EXPECT_EQ(sync.Timeouts(Op::kWaitEvent), std::vector<std::uint32_t>{1}) << limit;
    DisposeSemaphore(semaphore);
  }
}

enum class WaitKind { kUntimed, kTimed, kDraining };

struct Waiter {
  Semaphore semaphore;
  WaitKind kind;
  int number;
  std::mutex* order_mutex;
  std::vector<int>* order;
  // Starts as true so that a wait that never returned fails the test's check.
  bool timed_out = true;
};

// The 20000 ms limit is far longer than the test needs, so a timed wait should end by a signal.
// The number is recorded before the task ends, and so before the live count falls.
void WaitAndRecord(void* argument) {
  auto& waiter = *static_cast<Waiter*>(argument);
  switch (waiter.kind) {
    case WaitKind::kUntimed:
      WaitOnSemaphore(waiter.semaphore);
      waiter.timed_out = false;
      break;
    case WaitKind::kTimed:
      waiter.timed_out = WaitOnSemaphoreTimed(waiter.semaphore, 20000);
      break;
    case WaitKind::kDraining:
      waiter.timed_out = WaitOnSemaphoreTimedDraining(waiter.semaphore, 20000);
      break;
  }
  std::lock_guard<std::mutex> lock(*waiter.order_mutex);
  waiter.order->push_back(waiter.number);
}

TEST(SemaphoreTest, WakesWaitersInArrivalOrderOnePerSignal) {
  for (WaitKind kind : {WaitKind::kUntimed, WaitKind::kTimed, WaitKind::kDraining}) {
    Semaphore semaphore = NewSemaphore(0);
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<Waiter> waiters;
    waiters.reserve(3);
    for (int i = 0; i < 3; ++i) waiters.push_back({semaphore, kind, i, &order_mutex, &order});
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(StartTaskWithArgument(WaitAndRecord, kTaskPriority, "waiter", &waiters[i]));
      // Each waiter must be queued before the next starts, or the arrival order would be left to
      // the scheduler.
      ASSERT_TRUE(WaitForQueued(semaphore, static_cast<std::uint32_t>(i + 1)));
    }
    EXPECT_EQ(InspectSemaphore(semaphore).count, -3);
    for (int i = 0; i < 3; ++i) {
      SignalSemaphore(semaphore);
      // The main task plus the waiters still blocked: 3, 2, then 1. Once the count is reached, the
      // woken task has already stored its number.
      ASSERT_TRUE(WaitForLiveCount(static_cast<std::uint32_t>(1 + 2 - i)));
      std::lock_guard<std::mutex> lock(order_mutex);
      EXPECT_EQ(order.back(), i);
    }
    for (const Waiter& waiter : waiters) EXPECT_FALSE(waiter.timed_out);
    // Three signals raise -3 to 0. A draining wait that had to queue takes one signal like the
    // others, since draining applies only when the count suffices on entry.
    EXPECT_EQ(InspectSemaphore(semaphore).count, 0);
    DisposeSemaphore(semaphore);
  }
}

// Both flags start at the failing value, so the task has to set each one for the test to pass.
struct RaceWaiter {
  Semaphore semaphore;
  std::atomic<bool> timed_out{true};
  std::atomic<bool> next_suspension_timed_out{false};
};

void WaitThenSuspend(void* argument) {
  auto& waiter = *static_cast<RaceWaiter*>(argument);
  waiter.timed_out = WaitOnSemaphoreTimed(waiter.semaphore, 1000);
  // A wake-up left posted on the task's event would end this suspension at once and make it answer
  // false.
  waiter.next_suspension_timed_out = SuspendCaller(CurrentTaskId(), 30);
}

// A signal arriving while the waiter's limit runs out: in the window between the platform wait's
// time-out and the reset that follows it, or after that reset (its wake-up then outlives the
// wait). Either way the signal is the waiter's, the count and queue stay right, and the waiter's
// next, unrelated suspension is not ended by the late wake-up.
TEST(SemaphoreTest, ASignalAtTheTimeOutIsTheWaitersAndLeavesNoWakeUpBehind) {
  LiveTaskCount();
  for (Op window : {Op::kWaitEvent, Op::kResetEvent}) {
    FaultInjectingSync sync;
    platform::ScopedSyncServices scope(sync);
    RaceWaiter waiter;
    waiter.semaphore = NewSemaphore(0);
    auto signal = [&] { SignalSemaphore(waiter.semaphore); };
    if (window == Op::kWaitEvent) {
      sync.Inject(Op::kWaitEvent, platform::kErrorTimeout, 0, 0, signal);
    } else {
      // The wait times out with the entry still queued, and the signal comes with the reset. That
      // is before AwaitSignal takes the access lock, so it finds kSignalled and discards the
      // wake-up.
      sync.Inject(Op::kWaitEvent, platform::kErrorTimeout);
      sync.Inject(Op::kResetEvent, platform::kErrorAlreadyReset, 0, 0, signal);
    }
    ASSERT_TRUE(StartTaskWithArgument(WaitThenSuspend, kTaskPriority, "racer", &waiter));
    ASSERT_TRUE(WaitForLiveCount(1));
    EXPECT_FALSE(waiter.timed_out);
    EXPECT_TRUE(waiter.next_suspension_timed_out);
    const SemaphoreState state = InspectSemaphore(waiter.semaphore);
    // The wait lowers the count to -1 and the signal raises it to 0; a withdrawal on top of the
    // signal would leave 1.
    EXPECT_EQ(state.count, 0);
    EXPECT_EQ(state.queued, 0u);
    DisposeSemaphore(waiter.semaphore);
  }
}

TEST(SemaphoreTest, ASignalAtTheTimeOutDoesNotStrandTheNextWaiter) {
  LiveTaskCount();
  FaultInjectingSync sync;
  platform::ScopedSyncServices scope(sync);
  Semaphore semaphore = NewSemaphore(0);
  std::mutex order_mutex;
  std::vector<int> order;
  Waiter first{semaphore, WaitKind::kTimed, 1, &order_mutex, &order};
  Waiter second{semaphore, WaitKind::kTimed, 2, &order_mutex, &order};
  // The first waiter's wait runs out just as a signal comes; the second is queued behind it.
  sync.Inject(Op::kWaitEvent, platform::kErrorTimeout, 0, 0, [&] {
    // Holds the first waiter inside its platform wait until the second has queued, so the signal
    // meets a count of -2 and must choose the first.
    ASSERT_TRUE(WaitForQueued(semaphore, 2));
    SignalSemaphore(semaphore);
    const SemaphoreState state = InspectSemaphore(semaphore);
    EXPECT_EQ(state.count, -1);  // the second still queued, nothing stored in the count
    EXPECT_EQ(state.queued, 1u);
  });
  ASSERT_TRUE(StartTaskWithArgument(WaitAndRecord, kTaskPriority, "first", &first));
  // Polls for up to 10000 sleeps of 1 ms. Starting the second task earlier could let it queue
  // first or meet the injected time-out itself.
  for (int i = 0; i < 10000 && sync.Calls(Op::kWaitEvent).empty(); ++i) SleepFor(1);
  ASSERT_EQ(sync.Calls(Op::kWaitEvent).size(), 1u);  // the first is in its (injected) wait
  ASSERT_TRUE(StartTaskWithArgument(WaitAndRecord, kTaskPriority, "second", &second));
  ASSERT_TRUE(WaitForLiveCount(2));  // the first has finished
  SignalSemaphore(semaphore);
  ASSERT_TRUE(WaitForLiveCount(1));
  EXPECT_FALSE(first.timed_out);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(InspectSemaphore(semaphore).count, 0);
  DisposeSemaphore(semaphore);
}

// The thread has no task record, so SuspendCaller ends it after its entry was queued. Unwinding
// runs the QueuedWait destructor, which withdraws the entry and raises the count from -1 to 0.
TEST(SemaphoreTest, AWaiterThatIsNotATaskIsEndedAndItsClaimDropped) {
  LiveTaskCount();
  Semaphore semaphore = NewSemaphore(0);
  bool returned = false;
  std::thread stranger([&] {
    WaitOnSemaphoreTimed(semaphore, 10000);
    returned = true;
  });
  stranger.join();
  EXPECT_FALSE(returned);
  EXPECT_EQ(InspectSemaphore(semaphore).count, 0);
  EXPECT_EQ(InspectSemaphore(semaphore).queued, 0u);
  SignalSemaphore(semaphore);
  // With no stale entry left in the queue, the signal is stored in the count.
  EXPECT_EQ(InspectSemaphore(semaphore).count, 1);
  DisposeSemaphore(semaphore);
}

TEST(SemaphoreTest, SleepForSleeps) {
  LiveTaskCount();
  FaultInjectingSync sync;
  platform::ScopedSyncServices scope(sync);
  sync.SkipSleeps();
  SleepFor(500);
  // The duration must reach the platform unchanged and in a single call.
  EXPECT_EQ(sync.sleeps(), std::vector<std::uint32_t>{500});
}

// EXPECT_EXIT runs each statement in a child process and matches its exit status and error output,
// so a halt does not end the test run.
TEST(SemaphoreTest, MisuseHalts) {
  testing::PrepareFaultChild();
  EXPECT_EXIT(WaitOnSemaphore(nullptr), ::testing::ExitedWithCode(3),
              "^Wait on nonexistent semaphore\n$");
  EXPECT_EXIT(WaitOnSemaphoreTimed(nullptr, 5), ::testing::ExitedWithCode(3),
              "^Wait on nonexistent semaphore\n$");
  EXPECT_EXIT(WaitOnSemaphoreTimedDraining(nullptr, 5), ::testing::ExitedWithCode(3),
              "^Wait on nonexistent semaphore\n$");
  EXPECT_EXIT(SignalSemaphore(nullptr), ::testing::ExitedWithCode(3),
              "^Signal on nonexistent semaphore\n$");
  // The semaphore is made before the scope, so task set-up uses the regular services. A time-out
  // answer to a wait without a limit then makes AwaitSignal halt before it looks at the entry's
  // state.
  EXPECT_EXIT(
      {
        Semaphore semaphore = NewSemaphore(0);
        FaultInjectingSync sync;
        platform::ScopedSyncServices scope(sync);
        sync.Inject(Op::kWaitEvent, platform::kErrorTimeout);  // impossible without a limit
        WaitOnSemaphore(semaphore);
      },
      ::testing::ExitedWithCode(3), "^Semaphore Wait failure\n$");
}

}  // namespace
}  // namespace morvalen
