/*
 * Checks the semaphore wait, the recursive lock and the fault reports. FaultInjectingSync,
 * installed through ScopedSyncServices, supplies chosen platform answers and records the calls, so
 * interruptions and failures happen on demand and the fake clock replaces real waiting. Tests of
 * process stops run in a child process and compare its exit status and output. The remaining ones
 * use the platform's own services.
 */
#include "tasks/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/testing/fault_injecting_sync.h"
#include "tasks/test_support.h"

namespace morvalen {
namespace {

using platform::FaultInjectingSync;
using Op = FaultInjectingSync::Op;
constexpr std::uint32_t kForever = IndefiniteWait;

TEST(WaitSystemSemaphoreTest, ResumesInterruptedWaitsWithTheRemainingTime) {
  struct Step {
    std::uint32_t answer;
    std::uint32_t took_ms;  // time that passes on the counter during this wait
  };
  struct Case {
    const char* name;
    SystemSemaphoreKind kind;
    std::uint32_t clock_start;
    std::uint32_t limit;
    // The platform's answers in order, one for each wait the loop is expected to make.
    std::vector<Step> waits;
    bool timed_out;
    // The limit expected in each platform call, which shows how much time the loop deducted.
    std::vector<std::uint32_t> limits_passed;
  };
  // In the mutex case the counter goes from 100 to 1099, so 999 of 1000 is used and the second
  // request gets 1. In the case of 400 and then 700, the second wait overruns the remaining 600,
  // and the loop reports a time-out without a third wait.
  const Case cases[] = {
      {"interrupted after 400 of 1000: resumed with 600",
       SystemSemaphoreKind::Event,
       0,
       1000,
       {{95, 400}, {0, 10}},
       false,
       {1000, 600}},
      {"interrupted again 600 later: timed out",
       SystemSemaphoreKind::Event,
       0,
       1000,
       {{95, 400}, {95, 600}},
       true,
       {1000, 600}},
      {"interrupted again 700 later: timed out",
       SystemSemaphoreKind::Event,
       0,
       1000,
       {{95, 400}, {95, 700}},
       true,
       {1000, 600}},
      {"interrupted at once: the limit stays",
       SystemSemaphoreKind::Event,
       0,
       1000,
       {{95, 0}, {640, 1000}},
       true,
       {1000, 1000}},
      {"across the counter's wrap: 496 elapsed",
       SystemSemaphoreKind::Event,
       4294967000u,
       1000,
       {{95, 496}, {0, 1}},
       false,
       {1000, 504}},
      {"no limit: resumed unchanged, never timed out",
       SystemSemaphoreKind::Event,
       0,
       kForever,
       {{95, 5000}, {95, 70000}, {0, 0}},
       false,
       {kForever, kForever, kForever}},
      {"the time-out answer", SystemSemaphoreKind::Event, 0, 50, {{640, 50}}, true, {50}},
      {"posted at once", SystemSemaphoreKind::Event, 0, 50, {{0, 0}}, false, {50}},
      {"a mutex wait is resumed the same way",
       SystemSemaphoreKind::Mutex,
       100,
       1000,
       {{95, 999}, {0, 0}},
       false,
       {1000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh services for each case, so the calls and limits checked below belong to this case
    // alone.
    FaultInjectingSync sync;
    platform::ScopedSyncServices scope(sync);
    sync.UseFakeClock(c.clock_start);
    SystemSemaphoreHandle handle = 0;
    // The mutex case uses this event handle too; that works because each of its requests gets an
    // injected answer.
    ASSERT_EQ(sync.CreateEventSem(&handle), 0u);
    const Op op = c.kind == SystemSemaphoreKind::Mutex ? Op::kRequestMutex : Op::kWaitEvent;
    for (const Step& step : c.waits) sync.Inject(op, step.answer, step.took_ms, handle);
    EXPECT_EQ(WaitSystemSemaphore(c.kind, handle, c.limit), c.timed_out);
    EXPECT_EQ(sync.Timeouts(op), c.limits_passed);
    // An answer left over would mean that the loop stopped waiting too early.
    EXPECT_EQ(sync.PendingInjections(), 0u);
    // Every event wait is followed by a reset, whatever it answered; a mutex wait by none.
    EXPECT_EQ(sync.Calls(Op::kResetEvent).size(),
              c.kind == SystemSemaphoreKind::Event ? c.waits.size() : 0u);
    ASSERT_EQ(sync.CloseEventSem(handle), 0u);
  }
}

TEST(WaitSystemSemaphoreTest, AnEventPostedTwiceEndsOneWaitOnly) {
  SystemSemaphoreHandle event = 0;
  ASSERT_EQ(platform::Sync().CreateEventSem(&event), 0u);
  ASSERT_EQ(platform::Sync().PostEventSem(event), 0u);
  // The second post is answered "already posted" and adds nothing: an event is a latch, not a
  // counter.
  ASSERT_EQ(platform::Sync().PostEventSem(event), platform::kErrorAlreadyPosted);
  // This wait also resets the event, so the next one finds nothing and runs out its 10 ms.
  EXPECT_FALSE(WaitSystemSemaphore(SystemSemaphoreKind::Event, event, 1000));
  EXPECT_TRUE(WaitSystemSemaphore(SystemSemaphoreKind::Event, event, 10));
  ASSERT_EQ(platform::Sync().CloseEventSem(event), 0u);
}

TEST(LockTest, IsRecursiveAndResumesAnInterruptedAcquisition) {
  FaultInjectingSync sync;
  platform::ScopedSyncServices scope(sync);
  const SystemSemaphoreHandle lock = NewLock();
  // Asks from another thread, because a recursive lock would always admit its holder. The limit of
  // 0 keeps the request from blocking, and a lock obtained is given back by the same thread, since
  // ownership belongs to the thread.
  auto free_for_others = [&] {
    std::uint32_t answer = 1;
    std::thread other([&] {
      answer = sync.RequestMutexSem(lock, 0);
      if (answer == 0) sync.ReleaseMutexSem(lock);
    });
    other.join();
    return answer == 0;
  };
  // The first request is answered "interrupted", so the first AcquireLock has to ask twice.
  sync.Inject(Op::kRequestMutex, platform::kErrorInterrupt, 0, lock);
  AcquireLock(lock);
  AcquireLock(lock);
  EXPECT_EQ(sync.Calls(Op::kRequestMutex).size(), 3u);  // interrupted, resumed, nested
  ReleaseLock(lock);
  // Two acquisitions and one release leave the lock held.
  EXPECT_FALSE(free_for_others());
  ReleaseLock(lock);
  EXPECT_TRUE(free_for_others());
  DisposeLock(lock);

  // Declared after the scope, so it is destroyed first and its handle is closed by the services
  // that created it.
  Lock object;
  {
    LockGuard outer(object);
    // The thread-safety analysis does not model recursion: the nested hold is a call of its own.
    [&] { LockGuard inner(object); }();
  }
}

TEST(FaultReportTest, WritesOneLineAndExitsWithStatus3) {
  testing::PrepareFaultChild();
  struct Case {
    SystemSemaphoreKind kind;
    std::uint32_t code;
    const char* line;
  };
  // The codes cover a single zero digit and the largest 32-bit number; kind 2 lies outside the
  // enum's names and must print as Unknown.
  const Case cases[] = {
      {SystemSemaphoreKind::Event, 6, "^Event semaphore error 6\n$"},
      {SystemSemaphoreKind::Mutex, 0, "^Mutex semaphore error 0\n$"},
      {static_cast<SystemSemaphoreKind>(2), 4294967295u, "^Unknown semaphore error 4294967295\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(ReportSemaphoreFault(c.kind, c.code), ::testing::ExitedWithCode(3), c.line);
  }
  EXPECT_EXIT(HaltWithMessage("Semaphore Wait failure"), ::testing::ExitedWithCode(3),
              "^Semaphore Wait failure\n$");
}

TEST(FaultReportTest, UnexpectedPlatformAnswersStopTheProcess) {
  testing::PrepareFaultChild();
  struct Case {
    const char* name;
    Op op;
    std::uint32_t answer;
    SystemSemaphoreKind kind;
    const char* line;
  };
  const Case cases[] = {
      {"event wait", Op::kWaitEvent, 6, SystemSemaphoreKind::Event, "^Event semaphore error 6\n$"},
      {"reset after a wait", Op::kResetEvent, 6, SystemSemaphoreKind::Event,
       "^Event semaphore error 6\n$"},
      {"mutex request", Op::kRequestMutex, 105, SystemSemaphoreKind::Mutex,
       "^Mutex semaphore error 105\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole setup sits inside the statement because it runs in the child, which leaves the
    // parent's services unchanged. For the reset case the wait itself is given answer 0, so that
    // the failing reset is the only possible cause of the stop.
    EXPECT_EXIT(
        {
          FaultInjectingSync sync;
          platform::ScopedSyncServices scope(sync);
          SystemSemaphoreHandle handle = 0;
          sync.CreateEventSem(&handle);
          sync.Inject(c.op, c.answer, 0, handle);
          if (c.op == Op::kResetEvent) sync.Inject(Op::kWaitEvent, 0, 0, handle);
          WaitSystemSemaphore(c.kind, handle, 1000);
        },
        ::testing::ExitedWithCode(3), c.line);
  }
  // A new lock is unowned, so releasing it is refused with 288, here without any injection.
  EXPECT_EXIT(ReleaseLock(NewLock()), ::testing::ExitedWithCode(3),
              "^Mutex semaphore error 288\n$");
}

TEST(ProgramVersionTextTest, IsTheNameAndVersion) {
  // The text is spelled out, so a new version in support/version.h needs a change here too.
  EXPECT_EQ(ProgramVersionText(), "Morvalen 2.9");
}

}  // namespace
}  // namespace morvalen
