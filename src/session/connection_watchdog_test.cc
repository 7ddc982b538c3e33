// The idle watchdog against a clock the test moves: the time-out is checked to the millisecond,
// without real sleeps. (End-to-end tests cover the watchdog's task places and a time-out of 0 on
// a real server.)
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/testing/memory_channel.h"
#include "session/connection.h"
#include "tasks/test_support.h"
#include "tasks/testing/manual_clock.h"

namespace morvalen {
namespace {

constexpr std::int64_t kStart = 1000;

class WatchdogClockTest : public ::testing::Test {
 protected:
  ~WatchdogClockTest() override {
    if (started_) {
      EndConnection();
      WaitDone();
      EXPECT_TRUE(testing::WaitForLiveCount(live_before_));
    }
  }

  // A connection whose greeting is out at kStart, watched with a time-out of `timeout_ms`.
  void Start(std::uint32_t timeout_ms) {
    settings_.idleTimeoutMs = timeout_ms;
    settings_.clock = &clock_;
    auto channel = std::make_unique<platform::MemoryChannel>();
    channel_ = channel.get();
    record_ = std::make_shared<ConnectionRecord>(std::move(channel), settings_);
    record_->active = true;
    record_->lastLineMs = clock_.NowMs();
    SignalSemaphore(record_->semaphore);  // the greeting is out
    live_before_ = LiveTaskCount();
    ASSERT_TRUE(StartTaskWithArgument(&Watch, kTaskPriority, "Morvalen timeout", this));
    started_ = true;
  }

  // As the connection task does when a line arrives.
  void LineArrives() { record_->lastLineMs = clock_.NowMs(); }

  // As the connection task does when the connection ends (the channel stays, to be looked at).
  void EndConnection() {
    {
      std::lock_guard guard(record_->lock);
      record_->active = false;
    }
    SignalSemaphore(record_->semaphore);
  }

  // Bounded: 10 s of real time.
  bool WaitDone() {
    std::unique_lock guard(mutex_);
    return done_changed_.wait_for(guard, std::chrono::seconds(10), [&] { return done_; });
  }
  bool done() {
    std::lock_guard guard(mutex_);
    return done_;
  }
  bool cancelled() {
    std::lock_guard guard(record_->lock);
    return channel_->cancelled();
  }

  // Expects the watchdog to be in its `count`th timed wait, which ends at `deadline`.
  void ExpectWaitingUntil(std::uint64_t count, std::int64_t deadline) {
    ASSERT_TRUE(clock_.WaitForWait(count));
    EXPECT_EQ(clock_.waits(), count);
    EXPECT_EQ(clock_.deadline(), deadline);
    EXPECT_FALSE(done());
    EXPECT_FALSE(cancelled());
  }

  testing::ManualClock clock_{kStart};
  ConnectionSettings settings_;
  platform::MemoryChannel* channel_ = nullptr;
  std::shared_ptr<ConnectionRecord> record_;

 private:
  static void Watch(void* argument) {
    auto* test = static_cast<WatchdogClockTest*>(argument);
    WatchConnection(test->record_);
    std::lock_guard guard(test->mutex_);
    test->done_ = true;
    test->done_changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool started_ = false;
  std::uint32_t live_before_ = 0;
};

TEST_F(WatchdogClockTest, CancelsWhenTheTimeOutHasPassedNotBefore) {
  Start(500);
  ExpectWaitingUntil(1, kStart + 500);
  clock_.Advance(499);
  EXPECT_TRUE(clock_.waiting());
  EXPECT_FALSE(cancelled());
  clock_.Advance(1);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(cancelled());
  EXPECT_EQ(clock_.waits(), 1u);
}

TEST_F(WatchdogClockTest, ALineMovesTheEndOn) {
  Start(500);
  ExpectWaitingUntil(1, kStart + 500);
  clock_.Advance(200);
  LineArrives();  // at kStart + 200: the end moves to kStart + 700
  clock_.Advance(300);
  // The first wait ran out; the watchdog waits again for what is left after the line.
  ExpectWaitingUntil(2, kStart + 700);
  clock_.Advance(199);
  EXPECT_FALSE(cancelled());
  clock_.Advance(1);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(cancelled());
}

TEST_F(WatchdogClockTest, AnEndedConnectionEndsTheWatchdogAtOnce) {
  Start(500);
  ExpectWaitingUntil(1, kStart + 500);
  EndConnection();
  ASSERT_TRUE(WaitDone());
  EXPECT_FALSE(cancelled());
  EXPECT_EQ(clock_.NowMs(), kStart);
  EXPECT_EQ(clock_.waits(), 1u);
}

TEST_F(WatchdogClockTest, ATimeOutOfZeroCancelsWithoutWaiting) {
  Start(0);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(cancelled());
  EXPECT_EQ(clock_.waits(), 0u);
}

// All ones is no time-out: the watchdog still runs (for stalled transfers), waiting in pieces of
// the longest timed wait, and never ends the connection for being idle.
TEST_F(WatchdogClockTest, WithoutATimeOutTheWatchdogWaitsInPiecesForever) {
  constexpr std::int64_t kPiece = 0x7FFFFFFF;
  Start(0xFFFFFFFFu);
  ExpectWaitingUntil(1, kStart + kPiece);
  clock_.Advance(kPiece);
  ExpectWaitingUntil(2, kStart + 2 * kPiece);
  clock_.Advance(kPiece);
  ExpectWaitingUntil(3, kStart + 3 * kPiece);
  EXPECT_FALSE(cancelled());
}

// A transfer that waits for its client (a long line, a long reply) ends the connection after
// kStallLimitMs without progress, also without an idle time-out; progress moves that on, and a
// watch disarmed (a wait of the server's own) leaves only the idle wait.
TEST_F(WatchdogClockTest, AStalledTransferEndsTheConnectionAfterItsLimit) {
  constexpr std::int64_t kPiece = 0x7FFFFFFF;
  Start(0xFFFFFFFFu);
  ExpectWaitingUntil(1, kStart + kPiece);
  record_->stall.Arm();  // wakes the watchdog: it counts from now
  ExpectWaitingUntil(2, kStart + kStallLimitMs);
  clock_.Advance(kStallLimitMs - 1);
  record_->stall.Arm();  // a byte moved: the limit counts from now
  clock_.Advance(1);     // the old limit passes; the watchdog waits on
  ExpectWaitingUntil(3, kStart + 2 * kStallLimitMs - 1);
  record_->stall.Disarm();
  clock_.Advance(kStallLimitMs);
  ExpectWaitingUntil(4, clock_.NowMs() + kPiece);
  record_->stall.Arm();
  ExpectWaitingUntil(5, clock_.NowMs() + kStallLimitMs);
  clock_.Advance(kStallLimitMs - 1);
  EXPECT_FALSE(cancelled());
  clock_.Advance(1);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(cancelled());
}

}  // namespace
}  // namespace morvalen
