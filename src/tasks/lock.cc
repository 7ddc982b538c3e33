/*
 * Puts locks and the common semaphore wait on top of the platform's synchronisation services.
 * Acquiring a lock ends in WaitSystemSemaphore, which loops until the platform gives a final
 * answer; creating, releasing and closing call the platform once. An unexpected answer goes to
 * ReportSemaphoreFault, which does not return, so callers have no error to handle.
 */
#include "tasks/lock.h"

namespace morvalen {

using platform::Sync;

bool WaitSystemSemaphore(SystemSemaphoreKind kind, SystemSemaphoreHandle handle,
                         std::uint32_t limit_ms) {
  std::uint32_t start = limit_ms != IndefiniteWait ? Sync().MillisecondCount() : 0;
  for (;;) {
    std::uint32_t answer;
    if (kind == SystemSemaphoreKind::Mutex) {
      answer = Sync().RequestMutexSem(handle, limit_ms);
    } else {
      answer = Sync().WaitEventSem(handle, limit_ms);
      // The reset comes before the wait's answer is examined, so a failing reset is reported ahead
      // of a failing wait.
      const std::uint32_t reset = Sync().ResetEventSem(handle);
      if (reset != platform::kNoError && reset != platform::kErrorAlreadyReset) {
        ReportSemaphoreFault(SystemSemaphoreKind::Event, reset);
      }
    }
    if (answer == platform::kErrorTimeout) return true;
    if (answer == platform::kNoError) return false;
    if (answer != platform::kErrorInterrupt) ReportSemaphoreFault(kind, answer);
    if (limit_ms == IndefiniteWait) continue;
    const std::uint32_t now = Sync().MillisecondCount();
    // Example: start 4294967000 and now 200 give 496, so a limit of 1000 goes on with 504.
    const std::uint32_t elapsed = now - start;  // modulo 2^32: right across the counter's wrap
    // The limit is reduced on every round, so the next round must count only its own time.
    start = now;
    if (elapsed >= limit_ms) return true;
    limit_ms -= elapsed;
  }
}

void WaitSystemSemaphoreForever(SystemSemaphoreKind kind, SystemSemaphoreHandle handle) {
  WaitSystemSemaphore(kind, handle, IndefiniteWait);
}

SystemSemaphoreHandle NewLock() {
  SystemSemaphoreHandle lock = 0;
  const std::uint32_t answer = Sync().CreateMutexSem(&lock);
  if (answer != platform::kNoError) ReportSemaphoreFault(SystemSemaphoreKind::Mutex, answer);
  return lock;
}

void DisposeLock(SystemSemaphoreHandle lock) {
  const std::uint32_t answer = Sync().CloseMutexSem(lock);
  if (answer != platform::kNoError) ReportSemaphoreFault(SystemSemaphoreKind::Mutex, answer);
}

void AcquireLock(SystemSemaphoreHandle lock) {
  WaitSystemSemaphoreForever(SystemSemaphoreKind::Mutex, lock);
}

void ReleaseLock(SystemSemaphoreHandle lock) {
  const std::uint32_t answer = Sync().ReleaseMutexSem(lock);
  if (answer != platform::kNoError) ReportSemaphoreFault(SystemSemaphoreKind::Mutex, answer);
}

}  // namespace morvalen
