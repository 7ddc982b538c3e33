/*
 * Exercises the task list through its public calls: how many tasks it admits, how a task ends, how
 * names and wake-ups behave, and what a failing event call does. The counting tests park tasks on
 * one semaphore through BlockOn, compare LiveTaskCount with what they started, then signal once
 * per parked task. The list is process-wide, so a test must bring the count back to 1 (the main
 * task) before it ends, or the next one starts from a wrong number. Probe structs sit on the
 * test's stack and reach the task by pointer, so the test waits for the count before leaving their
 * scope.
 */
#include "tasks/task_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/testing/fault_injecting_sync.h"
#include "platform/thread.h"
#include "tasks/lock.h"
#include "tasks/task_control_internal.h"
#include "tasks/test_support.h"

namespace morvalen {
namespace {

using platform::FaultInjectingSync;
using Op = FaultInjectingSync::Op;
using testing::WaitForLiveCount;

// The semaphore handle travels as the body's void* argument. One signal lets one parked task
// return, which ends it.
void BlockOn(void* semaphore) { WaitOnSemaphore(static_cast<Semaphore>(semaphore)); }

// The main task takes one of the 256 places, so 255 starts succeed from an empty list. With 254
// blockers 255 tasks are live: the next start makes 256 and the one after it is refused.
TEST(TaskControlTest, AdmitsAtMost256LiveTasksMainIncluded) {
  struct Case {
    std::uint32_t started_before;  // blocked tasks besides the main task
    std::vector<bool> further;     // results of further starts, in order
  };
  const Case cases[] = {
      {0, std::vector<bool>(255, true)},
      {255, {false, false}},
      {254, {true, false}},  // one free slot: the connection task starts, its watchdog does not
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LiveTaskCount(), 1u);
    Semaphore release = NewSemaphore(0);
    std::uint32_t started = 0;
    for (std::uint32_t i = 0; i < c.started_before; ++i) {
      ASSERT_TRUE(StartTaskWithArgument(BlockOn, kTaskPriority, "blocker", release));
      ++started;
    }
    for (bool expected : c.further) {
      const bool result =
          StartTaskWithArgument(BlockOn, kTaskPriority, "Morvalen session", release);
      // The label is the place the start asks for: with 255 started, the next would be task 257,
      // counting the main task as the first.
      EXPECT_EQ(result, expected) << "start " << started + 2;
      if (result) ++started;
    }
    EXPECT_EQ(LiveTaskCount(), 1 + started);
    EXPECT_LE(LiveTaskCount(), MaxTasks);
    // Refused starts are not in `started`, so the signals match the parked tasks exactly. The
    // semaphore is disposed after the count shows that they are gone.
    for (std::uint32_t i = 0; i < started; ++i) SignalSemaphore(release);
    ASSERT_TRUE(WaitForLiveCount(1));
    DisposeSemaphore(release);
  }
}

TEST(TaskControlTest, AReservedPlaceIsKeptForItsTask) {
  Semaphore release = NewSemaphore(0);
  std::uint32_t started = 0;
  // 253 blockers and the main task make 254 live tasks.
  for (; started < 253; ++started) {
    ASSERT_TRUE(StartTaskWithArgument(BlockOn, kTaskPriority, "blocker", release));
  }
  // Two places are left: one is reserved, so only one plain start gets in.
  ASSERT_TRUE(ReserveTaskPlace());
  EXPECT_TRUE(StartTaskWithArgument(BlockOn, kTaskPriority, "Morvalen session", release));
  ++started;
  EXPECT_FALSE(StartTaskWithArgument(BlockOn, kTaskPriority, "Morvalen session", release));
  EXPECT_FALSE(ReserveTaskPlace());
  // A reserved place counts as live: main task, 253 blockers, one session and the place make 256.
  // StartTaskInPlace below therefore leaves the number unchanged.
  EXPECT_EQ(LiveTaskCount(), MaxTasks);
  // The reserved place still takes its task; a place given back is free again.
  EXPECT_TRUE(StartTaskInPlace(BlockOn, kTaskPriority, "Morvalen timeout", release));
  ++started;
  EXPECT_EQ(LiveTaskCount(), MaxTasks);
  SignalSemaphore(release);
  --started;
  ASSERT_TRUE(WaitForLiveCount(MaxTasks - 1));
  // One task has ended, so 255 are live. The reservation takes the count to 256 and the release
  // brings it back to 255.
  ASSERT_TRUE(ReserveTaskPlace());
  ReleaseTaskPlace();
  EXPECT_EQ(LiveTaskCount(), MaxTasks - 1);
  for (std::uint32_t i = 0; i < started; ++i) SignalSemaphore(release);
  ASSERT_TRUE(WaitForLiveCount(1));
  DisposeSemaphore(release);
}

// `way` is set before the task starts; the task then sets the flags, which are atomic because the
// test reads them from another thread.
struct EndProbe {
  enum class Way { kReturns, kEndTask, kEndTaskNested, kSwallowsAndReturns } way;
  std::atomic<bool> after_end{false};
  std::atomic<bool> destructor_ran{false};
};

struct Sentry {
  explicit Sentry(std::atomic<bool>& flag) : flag_(flag) {}
  ~Sentry() { flag_ = true; }
  std::atomic<bool>& flag_;
};

// Calls EndTask one frame below the body, so that the Sentry's destructor runs only if the stack
// is really unwound.
void Nested(EndProbe& probe) {
  Sentry sentry(probe.destructor_ran);
  EndTask();
}

void EndingBody(void* argument) {
  auto& probe = *static_cast<EndProbe*>(argument);
  switch (probe.way) {
    case EndProbe::Way::kReturns:
      return;
    case EndProbe::Way::kEndTask:
      // No break is needed, since EndTask is declared noreturn.
      EndTask();
    case EndProbe::Way::kEndTaskNested:
      Nested(probe);
      // Stays unreached: the unwinding out of Nested passes straight through this frame.
      probe.after_end = true;
      return;
    case EndProbe::Way::kSwallowsAndReturns:
      try {
        EndTask();
      } catch (...) {  // a body that must not do this: the count still drops once
      }
      probe.after_end = true;
      return;
  }
}

TEST(TaskControlTest, EachTaskLowersTheCountOnceHoweverItEnds) {
  struct Case {
    EndProbe::Way way;
    bool after_end;
    bool destructor_ran;
  };
  const Case cases[] = {
      {EndProbe::Way::kReturns, false, false},
      {EndProbe::Way::kEndTask, false, false},
      {EndProbe::Way::kEndTaskNested, false, true},
      {EndProbe::Way::kSwallowsAndReturns, true, false},
  };
  Semaphore release = NewSemaphore(0);
  // The sentinel holds the steady count at 2, so a task that lowered it twice would leave a
  // visible 1.
  ASSERT_TRUE(StartTaskWithArgument(BlockOn, kTaskPriority, "sentinel", release));
  for (const Case& c : cases) {
    EndProbe probe;
    probe.way = c.way;
    ASSERT_TRUE(StartTaskWithArgument(EndingBody, kTaskPriority, "ending", &probe));
    ASSERT_TRUE(WaitForLiveCount(2));
    // EndTask lowers the count before it unwinds, so the pause also gives the body time to set its
    // flags.
    SleepFor(20);  // a second drop would show now
    EXPECT_EQ(LiveTaskCount(), 2u);
    EXPECT_EQ(probe.after_end, c.after_end);
    EXPECT_EQ(probe.destructor_ran, c.destructor_ran);
  }
  SignalSemaphore(release);
  ASSERT_TRUE(WaitForLiveCount(1));
  DisposeSemaphore(release);
}

// A TaskBody takes no argument, so the run is counted in a global.
std::atomic<int> plain_body_runs{0};
void PlainBody() { ++plain_body_runs; }

TEST(TaskControlTest, StartTaskRunsABodyWithoutArgument) {
  ASSERT_TRUE(StartTask(PlainBody, kTaskPriority, "plain"));
  ASSERT_TRUE(WaitForLiveCount(1));
  EXPECT_EQ(plain_body_runs, 1);
}

struct NameProbe {
  Semaphore done = NewSemaphore(0);
  std::string thread_name;
};

// The name is stored before the signal, so the test may read it once its wait is over.
void RecordName(void* argument) {
  auto& probe = *static_cast<NameProbe*>(argument);
  probe.thread_name = platform::CurrentThreadName();
  SignalSemaphore(probe.done);
}

TEST(TaskControlTest, NamesTheThreadWithTheFirst15Characters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Morvalen session", "Morvalen sessio"},
      {"Morvalen timeout", "Morvalen timeou"},
      {"short", "short"},
      {"a name much longer than sixteen", "a name much lon"},
  };
  for (const auto& [name, shown] : cases) {
    NameProbe probe;
    ASSERT_TRUE(StartTaskWithArgument(RecordName, kTaskPriority, name, &probe));
    // False means that the signal came before the ten seconds ran out.
    EXPECT_FALSE(WaitOnSemaphoreTimed(probe.done, 10000));
    EXPECT_EQ(probe.thread_name, shown);
    ASSERT_TRUE(WaitForLiveCount(1));
    DisposeSemaphore(probe.done);
  }
}

// Two wakes leave one pending wake-up: the first suspension returns at once with false, and the
// second finds nothing and runs into its 20 ms limit.
TEST(TaskControlTest, WakesGivenBeforeASuspensionEndOnlyThatOne) {
  const TaskId self = CurrentTaskId();  // the main task
  EXPECT_NE(self, 0u);
  EXPECT_TRUE(WakeTask(self));
  EXPECT_TRUE(WakeTask(self));
  EXPECT_FALSE(SuspendCaller(self, 10000));
  EXPECT_TRUE(SuspendCaller(self, 20));
}

TEST(TaskControlTest, WakeTaskOfAnUnknownIdPostsNothing) {
  LiveTaskCount();  // initialised before the counting starts
  FaultInjectingSync sync;
  platform::ScopedSyncServices scope(sync);
  for (TaskId id : {0u, 0xFFFFFFF0u}) EXPECT_FALSE(WakeTask(id));
  EXPECT_TRUE(sync.Calls(Op::kPostEvent).empty());
}

// `timed_out` starts as true, so a false at the end proves that SuspendCaller returned because of
// the wake.
struct Sleeper {
  std::atomic<TaskId> id{0};
  std::atomic<bool> timed_out{true};
};

void SuspendUntilWoken(void* argument) {
  auto& sleeper = *static_cast<Sleeper*>(argument);
  sleeper.id = CurrentTaskId();
  sleeper.timed_out = SuspendCaller(CurrentTaskId(), IndefiniteWait);
}

TEST(TaskControlTest, WakeTaskEndsAnotherTasksSuspension) {
  Sleeper sleeper;
  ASSERT_TRUE(StartTaskWithArgument(SuspendUntilWoken, kTaskPriority, "sleeper", &sleeper));
  // An id is never 0, so a non-zero value means the task has published it. The wake may still come
  // before the suspension; it then stays pending and ends it at once.
  for (int i = 0; i < 10000 && sleeper.id == 0; ++i) SleepFor(1);
  ASSERT_TRUE(WakeTask(sleeper.id));
  ASSERT_TRUE(WaitForLiveCount(1));
  EXPECT_FALSE(sleeper.timed_out);
  EXPECT_FALSE(WakeTask(sleeper.id));  // ended: no record
}

void Nothing() {}

// The first close is made to answer busy. The record of calls must then show a second close of the
// same handle that answers 0.
TEST(TaskControlTest, ABusyWakeEventIsClosedOnceMore) {
  LiveTaskCount();
  FaultInjectingSync sync;
  platform::ScopedSyncServices scope(sync);
  sync.Inject(Op::kCloseEvent, platform::kErrorSemBusy);
  ASSERT_TRUE(StartTask(Nothing, kTaskPriority, "closer"));
  ASSERT_TRUE(WaitForLiveCount(1));
  const auto closes = sync.Calls(Op::kCloseEvent);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].answer, platform::kErrorSemBusy);
  EXPECT_EQ(closes[1].answer, 0u);
  EXPECT_EQ(closes[0].handle, closes[1].handle);
}

TEST(TaskControlTest, WakeEventFaultsStopTheProcess) {
  testing::PrepareFaultChild();
  struct Case {
    std::vector<std::pair<Op, std::uint32_t>> injections;
    const char* line;
  };
  // The close fault is injected twice so that the repeated close fails as well.
  const Case cases[] = {
      {{{Op::kCloseEvent, 301}, {Op::kCloseEvent, 301}}, "^Event semaphore error 301\n$"},
      {{{Op::kResetEvent, 6}}, "^Event semaphore error 6\n$"},
      {{{Op::kCreateEvent, 8}}, "^Event semaphore error 8\n$"},
  };
  for (const Case& c : cases) {
    // The services are replaced inside the child process. The final pause gives the faulting
    // thread time to end the process with status 3 before the statement runs out.
    EXPECT_EXIT(
        {
          LiveTaskCount();
          FaultInjectingSync sync;
          platform::ScopedSyncServices scope(sync);
          for (const auto& [op, answer] : c.injections) sync.Inject(op, answer);
          StartTask(Nothing, kTaskPriority, "faulty");
          WaitForLiveCount(1);
          SleepFor(100);
        },
        ::testing::ExitedWithCode(3), c.line);
  }
}

TEST(TaskControlTest, GuardBodiesHalt) {
  testing::PrepareFaultChild();
  EXPECT_EXIT(internal::GuardBody(), ::testing::ExitedWithCode(3), "^Dummy0 entered\n$");
  EXPECT_EXIT(internal::GuardBodyWithArgument(nullptr), ::testing::ExitedWithCode(3),
              "^Dummy1 entered\n$");
}

TEST(TaskControlTest, ProcessTypeFlagsFollowThePlatform) {
  const platform::ProcessType type = platform::CurrentProcessType();
  EXPECT_EQ(RunsAttached(), type != platform::ProcessType::kDetached);
  EXPECT_EQ(RunsFullScreen(), type == platform::ProcessType::kFullScreen);
}

}  // namespace
}  // namespace morvalen
