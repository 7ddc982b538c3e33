/*
 * Runs the Mutex, CondVar and SharedMutex wrappers under real threads. Several tests share
 * Counter, which changes and tests its count under one mutex and signals on each change, so a
 * waiter cannot miss an addition between its test and its wait. The others lock a bare Mutex or
 * SharedMutex directly. Threads capture locals by reference, so each one is joined before those
 * locals go away.
 */
#include "support/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A counter in the documented pattern: the analysis checks every access in this test.
class Counter {
 public:
  void Add() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    AddLocked();
  }
  int value() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }
  // Waits until the count reaches `target`, at most until `deadline`.
  bool WaitFor(int target, steady_clock::time_point deadline) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (value_ < target) {
      // After a time-out the count is tested once more, because an Add may have got in before the
      // mutex was taken back.
      if (!changed_.WaitUntil(mutex_, deadline)) return value_ >= target;
      // A wait clears the recorded holder and sets it again; this catches a return that left the
      // record empty.
      mutex_.AssertHeld();
    }
    return true;
  }
  Mutex& mutex() { return mutex_; }

 private:
  void AddLocked() REQUIRES(mutex_) {
    ++value_;
    // Waiters may have different targets, so waking only one could pick a thread whose target is
    // not yet reached.
    changed_.SignalAll();
  }

  Mutex mutex_;
  CondVar changed_;
  int value_ GUARDED_BY(mutex_) = 0;
};

TEST(MutexTest, MutexLockExcludesOtherHolders) {
  Counter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // An increment made without exclusion could be lost, so only a total of exactly 8000 passes.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) counter.Add();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.value(), 4 * 2000);
}

TEST(MutexTest, TryLockFailsWhileAnotherThreadHoldsTheMutex) {
  Mutex mutex;
  mutex.Lock();
  bool taken = true;
  // The attempt needs a second thread: std::mutex leaves try_lock by its own holder undefined.
  std::thread([&] {
    taken = false;
    if (mutex.TryLock()) {
      taken = true;
      mutex.Unlock();
    }
  }).join();
  EXPECT_FALSE(taken);
  mutex.AssertHeld();
  mutex.Unlock();
  // A plain branch on the result lets the analysis see on which path the mutex is held.
  if (mutex.TryLock()) {
    mutex.Unlock();
  } else {
    ADD_FAILURE() << "TryLock failed on a free mutex";
  }
}

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
TEST(MutexDeathTest, AssertHeldFailsWithoutTheMutex) {
  Mutex mutex;
  EXPECT_DEATH(mutex.AssertHeld(), "");
  mutex.Lock();
  mutex.AssertHeld();
  mutex.Unlock();
  EXPECT_DEATH(mutex.AssertHeld(), "");
}
#endif

TEST(CondVarTest, WaitUntilEndsAtItsDeadlineHoldingTheMutex) {
  Counter counter;
  const auto start = steady_clock::now();
  // Nothing adds to the count, so the wait can end only through its deadline.
  EXPECT_FALSE(counter.WaitFor(1, start + milliseconds(50)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
  // The mutex was given back on return: another holder gets it.
  std::thread([&] { counter.Add(); }).join();
  EXPECT_EQ(counter.value(), 1);
}

TEST(CondVarTest, SignalWakesAWaiter) {
  Counter counter;
  std::thread adder([&] {
    std::this_thread::sleep_for(milliseconds(20));
    counter.Add();
  });
  // Generous: the machine may be busy; a missed signal would wait out the whole minute.
  const auto start = steady_clock::now();
  EXPECT_TRUE(counter.WaitFor(1, start + std::chrono::seconds(60)));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
  adder.join();
}

TEST(MutexTest, WorksWithStandardConditionVariableAny) {
  Counter counter;
  std::condition_variable_any cv;
  bool ready = false;
  std::thread setter([&] {
    {
      // std::unique_lock calls the lowercase lock and unlock, which forward to the methods that
      // record the holder.
      std::unique_lock<Mutex> lock(counter.mutex());
      ready = true;
    }
    cv.notify_all();
  });
  {
    std::unique_lock<Mutex> lock(counter.mutex());
    cv.wait(lock, [&] { return ready; });
  }
  setter.join();
  EXPECT_TRUE(ready);
}

TEST(SharedMutexTest, ReadersShareAndAWriterExcludesThem) {
  SharedMutex mutex;
  std::atomic<int> readers_inside{0};
  std::atomic<bool> writer_saw_reader{false};
  {
    ReaderMutexLock first(mutex);
    // A second reader gets in while the first holds the mutex.
    std::thread([&] {
      ReaderMutexLock second(mutex);
      ++readers_inside;
    }).join();
    EXPECT_EQ(readers_inside, 1);
  }
  readers_inside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        ReaderMutexLock lock(mutex);
        // The count is above zero only inside a shared hold, so a writer that reads anything but 0
        // has overlapped a reader.
        ++readers_inside;
        --readers_inside;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 500; ++i) {
      WriterMutexLock lock(mutex);
      if (readers_inside.load() != 0) writer_saw_reader = true;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(writer_saw_reader);
}

}  // namespace
}  // namespace morvalen
