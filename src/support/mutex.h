// Mutexes, scoped locks and a condition variable that clang's thread-safety analysis knows
// (support/thread_annotations.h): thin wrappers over the standard ones, which carry no
// annotations. Declare the mutex first, then the members it guards:
//
//   Mutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void Bump() EXCLUDES(mutex_) { MutexLock lock(mutex_); ++count_; }
//   void BumpLocked() REQUIRES(mutex_) { ++count_; }
//
// A wait for a condition is an explicit loop in the function that holds the lock, so that the
// analysis sees the condition read under it (it does not follow a lock into a lambda):
//
//   while (count_ == 0) changed_.Wait(mutex_);
//
// None of these types is copyable or movable; none is recursive.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "support/thread_annotations.h"

namespace morvalen {

class CondVar;

/// A tag for the calling thread, distinct from every other live thread's: the address of a
/// thread-local object.
inline const void* ThisThreadTag() {
  static thread_local const char tag = 0;
  return &tag;
}

/// An exclusive, non-recursive mutex over std::mutex. Any thread; Unlock only by the holder.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() {
    mutex_.lock();
    holder_.store(ThisThreadTag(), std::memory_order_relaxed);
  }
  void Unlock() RELEASE() {
    holder_.store(nullptr, std::memory_order_relaxed);
    mutex_.unlock();
  }
  /// Takes the mutex when it is free; true when it did.
  bool TryLock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    holder_.store(ThisThreadTag(), std::memory_order_relaxed);
    return true;
  }
  /// Tells the analysis that the calling thread holds the mutex, where it cannot see so (a
  /// callback called under the lock); checked by assert().
  void AssertHeld() const ASSERT_CAPABILITY(this) {
    assert(holder_.load(std::memory_order_relaxed) == ThisThreadTag());
  }

  /// The standard Lockable names, for std::unique_lock<Mutex>, std::scoped_lock and
  /// std::condition_variable_any; prefer MutexLock and CondVar, which the analysis follows.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return TryLock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
  // The holding thread's tag, for AssertHeld only: written by the holder, so a relaxed load by
  // the holder sees its own tag, and any other thread never does.
  std::atomic<const void*> holder_{nullptr};
};

/// Holds a Mutex for its lifetime. An unnamed temporary (`MutexLock{mutex_};`, which would
/// unlock at once) is a compiler warning: the constructor is [[nodiscard]].
class SCOPED_CAPABILITY MutexLock {
 public:
  [[nodiscard]] explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

/// A condition variable for waits under a Mutex. Every wait may also end spuriously, so waits
/// sit in a loop that tests their condition; all concurrent waits on one CondVar use the same
/// Mutex. Signal and SignalAll need not hold the mutex.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  /// Gives up `mutex` while waiting for a signal, and holds it again on return.
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(Adopt(mutex));
    cv_.wait(lock);
    Readopt(mutex, lock);
  }
  /// As Wait, at most until `deadline`; false when the deadline passed (the condition may still
  /// have come true: test it again).
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(Adopt(mutex));
    const bool signalled = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    Readopt(mutex, lock);
    return signalled;
  }

  /// Wakes one waiter / every waiter.
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  // Hands the held standard mutex to a unique_lock for the wait, and takes it back afterwards,
  // keeping Mutex's record of its holder right.
  static std::unique_lock<std::mutex> Adopt(Mutex& mutex) {
    mutex.holder_.store(nullptr, std::memory_order_relaxed);
    return std::unique_lock<std::mutex>(mutex.mutex_, std::adopt_lock);
  }
  static void Readopt(Mutex& mutex, std::unique_lock<std::mutex>& lock) {
    lock.release();
    mutex.holder_.store(ThisThreadTag(), std::memory_order_relaxed);
  }

  std::condition_variable cv_;
};

/// A reader-writer mutex over std::shared_mutex: one writer, or any number of readers.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

/// Holds a SharedMutex exclusively for its lifetime.
class SCOPED_CAPABILITY WriterMutexLock {
 public:
  [[nodiscard]] explicit WriterMutexLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~WriterMutexLock() RELEASE() { mutex_.Unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

/// Holds a SharedMutex shared (as a reader) for its lifetime.
class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  [[nodiscard]] explicit ReaderMutexLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.LockShared();
  }
  ~ReaderMutexLock() RELEASE() { mutex_.UnlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace morvalen
