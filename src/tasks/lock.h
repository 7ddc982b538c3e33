// Recursive locks, and the one wait through which every task waits on a platform semaphore.
//
// Design: a Lock is a private recursive platform mutex. Every wait on a lock or on a task's
// wake-up event goes through WaitSystemSemaphore, which resumes a wait that the platform reports
// interrupted (95) with only the time that remains, measured on the wrapping 32-bit millisecond
// counter, and stops the process on any answer it does not expect. Locks of this module order
// nothing themselves; each user states its own lock order.
#pragma once

#include <cstdint>

#include "platform/sync_services.h"
#include "support/thread_annotations.h"
#include "tasks/fault.h"

namespace morvalen {

/// Time limit meaning "no limit" (all ones).
inline constexpr std::uint32_t IndefiniteWait = 0xFFFFFFFFu;

/// Handle of a platform mutex or event semaphore.
using SystemSemaphoreHandle = platform::SemHandle;

/// Waits on the platform semaphore `handle` of `kind` for at most `limit_ms` (IndefiniteWait: no
/// limit). Mutex: requests ownership. Event (any kind but Mutex): waits until it is posted, then
/// resets it whatever the wait answered, so that an event behaves as a one-shot latch (a reset
/// answer other than 0 or 300 is a fault of kind Event). Returns true when the limit ran out
/// first, false when the semaphore was obtained. An interrupted wait (95) is resumed: without a
/// limit unchanged; with one, with the elapsed time deducted, and it reports timed out once the
/// elapsed time reaches what remained. Any other answer stops the process through
/// ReportSemaphoreFault(kind, answer).
bool WaitSystemSemaphore(SystemSemaphoreKind kind, SystemSemaphoreHandle handle,
                         std::uint32_t limit_ms);

/// WaitSystemSemaphore with IndefiniteWait.
void WaitSystemSemaphoreForever(SystemSemaphoreKind kind, SystemSemaphoreHandle handle);

/// The lock operations on raw handles. Every platform failure stops the process through
/// ReportSemaphoreFault(Mutex, answer). NewLock returns an unowned lock; DisposeLock requires it
/// unowned; ReleaseLock gives back one acquisition of the calling thread.
SystemSemaphoreHandle NewLock();
void DisposeLock(SystemSemaphoreHandle lock);
void AcquireLock(SystemSemaphoreHandle lock);
void ReleaseLock(SystemSemaphoreHandle lock);

/// A recursive lock: the thread that holds it may acquire it again, and it is free after as many
/// releases as acquisitions. Created unowned; must be unowned when destroyed. Not copyable.
/// Clang's thread-safety analysis checks its GUARDED_BY members; it does not model the
/// recursion, so a nested acquisition sits in a function of its own.
class CAPABILITY("lock") Lock {
 public:
  Lock() : handle_(NewLock()) {}
  ~Lock() { DisposeLock(handle_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  /// Returns once the calling thread holds the lock; no time limit.
  void Acquire() ACQUIRE() { AcquireLock(handle_); }
  /// Gives back one Acquire of the calling thread.
  void Release() RELEASE() { ReleaseLock(handle_); }

 private:
  SystemSemaphoreHandle handle_;
};

/// Holds a Lock for its scope.
class SCOPED_CAPABILITY LockGuard {
 public:
  [[nodiscard]] explicit LockGuard(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Acquire(); }
  ~LockGuard() RELEASE() { lock_.Release(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace morvalen
