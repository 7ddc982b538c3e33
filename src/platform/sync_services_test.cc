/*
 * Checks the codes of the real semaphores, a release across threads, recursive ownership, the
 * clock, and the fault-injecting double. Tests of the real objects use SystemSyncServices()
 * directly, so a double installed as current cannot come between. The semaphore tests end by
 * closing their handles, which also shows that no waiter or owner is still counted.
 */
#include "platform/sync_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/fault_injecting_sync.h"

namespace morvalen::platform {
namespace {

TEST(EventSemTest, AnswersTheCodesOfEachState) {
  SyncServices& sync = SystemSyncServices();
  SemHandle event = 0;
  ASSERT_EQ(sync.CreateEventSem(&event), kNoError);
  ASSERT_NE(event, 0u);
  // Each step: the call, then the answer it must give.
  EXPECT_EQ(sync.ResetEventSem(event), kErrorAlreadyReset);
  // A timeout of 0 only asks for the state; 5 goes through a real timed wait.
  EXPECT_EQ(sync.WaitEventSem(event, 0), kErrorTimeout);
  EXPECT_EQ(sync.WaitEventSem(event, 5), kErrorTimeout);
  EXPECT_EQ(sync.PostEventSem(event), kNoError);
  EXPECT_EQ(sync.PostEventSem(event), kErrorAlreadyPosted);
  EXPECT_EQ(sync.WaitEventSem(event, kWaitForever), kNoError);
  EXPECT_EQ(sync.WaitEventSem(event, 0), kNoError);  // stays posted
  EXPECT_EQ(sync.ResetEventSem(event), kNoError);
  EXPECT_EQ(sync.ResetEventSem(event), kErrorAlreadyReset);
  EXPECT_EQ(sync.CloseEventSem(event), kNoError);
  EXPECT_EQ(sync.CloseEventSem(0), kErrorInvalidHandle);
  EXPECT_EQ(sync.PostEventSem(0), kErrorInvalidHandle);
}

TEST(EventSemTest, PostReleasesAWaiter) {
  SyncServices& sync = SystemSyncServices();
  SemHandle event = 0;
  ASSERT_EQ(sync.CreateEventSem(&event), kNoError);
  // 1 is none of the service's codes, so an answer that was not written fails the test.
  std::atomic<std::uint32_t> answer{1};
  std::thread waiter([&] { answer = sync.WaitEventSem(event, 10000); });
  // Gives the waiter time to block. If it comes later, it finds the event posted and gets the same
  // answer, so the result does not depend on timing.
  sync.Sleep(5);
  EXPECT_EQ(sync.PostEventSem(event), kNoError);
  waiter.join();
  EXPECT_EQ(answer, kNoError);
  EXPECT_EQ(sync.CloseEventSem(event), kNoError);
}

TEST(MutexSemTest, IsRecursiveTimedAndOwned) {
  SyncServices& sync = SystemSyncServices();
  SemHandle mutex = 0;
  ASSERT_EQ(sync.CreateMutexSem(&mutex), kNoError);
  EXPECT_EQ(sync.ReleaseMutexSem(mutex), kErrorNotOwner);
  ASSERT_EQ(sync.RequestMutexSem(mutex, kWaitForever), kNoError);
  // The depth is now 2, so the semaphore becomes free only at the second release below.
  ASSERT_EQ(sync.RequestMutexSem(mutex, 0), kNoError);
  EXPECT_EQ(sync.CloseMutexSem(mutex), kErrorSemBusy);

  // Ownership belongs to a thread, so a rival request needs a thread of its own. It gives back
  // what it gets, which leaves the depth unchanged, and after a timeout it checks that a thread
  // without ownership cannot release.
  auto other_thread_request = [&](std::uint32_t timeout) {
    std::uint32_t answer = 1;
    std::thread other([&] {
      answer = sync.RequestMutexSem(mutex, timeout);
      if (answer == kNoError)
        sync.ReleaseMutexSem(mutex);
      else
        EXPECT_EQ(sync.ReleaseMutexSem(mutex), kErrorNotOwner);
    });
    other.join();
    return answer;
  };
  EXPECT_EQ(other_thread_request(5), kErrorTimeout);
  ASSERT_EQ(sync.ReleaseMutexSem(mutex), kNoError);
  EXPECT_EQ(other_thread_request(0), kErrorTimeout);  // still owned once
  ASSERT_EQ(sync.ReleaseMutexSem(mutex), kNoError);
  EXPECT_EQ(other_thread_request(0), kNoError);
  EXPECT_EQ(sync.CloseMutexSem(mutex), kNoError);
}

TEST(MillisecondCountTest, FollowsSleep) {
  SyncServices& sync = SystemSyncServices();
  const std::uint32_t start = sync.MillisecondCount();
  sync.Sleep(20);
  const std::uint32_t elapsed = sync.MillisecondCount() - start;  // modulo 2^32, as callers do
  // The lower limit leaves one millisecond of slack; the wide upper one leaves room for a loaded
  // machine.
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(FaultInjectingSyncTest, InjectsByOpAndHandleAndMovesTheFakeClock) {
  FaultInjectingSync sync;
  // The clock starts 296 ms before the 32-bit wrap. The injected wait moves it by 496: 4294967000
  // + 496 - 4294967296 = 200.
  sync.UseFakeClock(4294967000u);
  SemHandle first = 0, second = 0;
  ASSERT_EQ(sync.CreateEventSem(&first), kNoError);
  ASSERT_EQ(sync.CreateEventSem(&second), kNoError);
  sync.Inject(FaultInjectingSync::Op::kWaitEvent, kErrorInterrupt, 496, second);
  EXPECT_EQ(sync.WaitEventSem(first, 1), kErrorTimeout);  // not this handle: real call
  EXPECT_EQ(sync.WaitEventSem(second, 1000), kErrorInterrupt);
  EXPECT_EQ(sync.MillisecondCount(), 200u);
  // Both waits are recorded, the one passed on as well as the injected one.
  EXPECT_EQ(sync.Timeouts(FaultInjectingSync::Op::kWaitEvent),
            (std::vector<std::uint32_t>{1, 1000}));
  EXPECT_EQ(sync.PendingInjections(), 0u);
  EXPECT_EQ(sync.CloseEventSem(first), kNoError);
  EXPECT_EQ(sync.CloseEventSem(second), kNoError);
}

}  // namespace
}  // namespace morvalen::platform
