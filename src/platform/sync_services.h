// Event and mutex semaphores, the millisecond counter and sleep, answering with the return codes
// that the threads subsystem tests (0, 95, 299, 300, 301, 640).
//
// Design: every call goes through one SyncServices object, the process-wide current one, so that
// tests can put a fault-injecting double in front of the real objects (see
// platform/testing/fault_injecting_sync.h) and make a wait answer "interrupted", time out, or fail
// with any code. The production objects are built on std::mutex and std::condition_variable; each
// object has one internal mutex, held only for the few instructions of one call (never across a
// call boundary), so no lock order arises between objects. Waits use the steady (monotonic) clock,
// the same clock as the millisecond counter.
#pragma once

#include <cstdint>

namespace morvalen::platform {

/// Return codes of the semaphore calls.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInterrupt = 95;
inline constexpr std::uint32_t kErrorNotOwner = 288;
inline constexpr std::uint32_t kErrorAlreadyPosted = 299;
inline constexpr std::uint32_t kErrorAlreadyReset = 300;
inline constexpr std::uint32_t kErrorSemBusy = 301;
inline constexpr std::uint32_t kErrorTimeout = 640;

/// Time limit meaning "no limit" for the waits below.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

/// Opaque handle of an event or mutex semaphore; 0 is never a valid handle.
using SemHandle = std::uintptr_t;

/// The semaphore, counter and sleep services. All calls may be made from any thread.
class SyncServices {
 public:
  virtual ~SyncServices() = default;

  /// Creates an event semaphore, initially reset, into *handle. 0 or an error code.
  virtual std::uint32_t CreateEventSem(SemHandle* handle) = 0;
  /// Destroys it. 301 (and nothing destroyed) while a thread waits on it; 6 for handle 0.
  virtual std::uint32_t CloseEventSem(SemHandle handle) = 0;
  /// Sets it posted and releases every waiter. 299 when it was already posted.
  virtual std::uint32_t PostEventSem(SemHandle handle) = 0;
  /// Sets it reset. 300 when it was already reset.
  virtual std::uint32_t ResetEventSem(SemHandle handle) = 0;
  /// Waits until it is posted: 0, or 640 when `timeout_ms` (kWaitForever: no limit) ran out first.
  /// The event stays posted. The real service never answers 95; a test double may.
  virtual std::uint32_t WaitEventSem(SemHandle handle, std::uint32_t timeout_ms) = 0;

  /// Creates an unowned recursive mutex semaphore into *handle. 0 or an error code.
  virtual std::uint32_t CreateMutexSem(SemHandle* handle) = 0;
  /// Destroys it. 301 (and nothing destroyed) while it is owned or waited on; 6 for handle 0.
  virtual std::uint32_t CloseMutexSem(SemHandle handle) = 0;
  /// Takes ownership, again when the caller owns it already (each request needs one release):
  /// 0, or 640 when `timeout_ms` (kWaitForever: no limit) ran out first.
  virtual std::uint32_t RequestMutexSem(SemHandle handle, std::uint32_t timeout_ms) = 0;
  /// Gives back one request. 288 when the caller does not own it.
  virtual std::uint32_t ReleaseMutexSem(SemHandle handle) = 0;

  /// Milliseconds of the monotonic clock, truncated to 32 bits: wraps to 0 after 4294967295.
  virtual std::uint32_t MillisecondCount() = 0;
  /// Sleeps for at least `ms` milliseconds (restarted after signals).
  virtual void Sleep(std::uint32_t ms) = 0;
};

/// The real services. Never destroyed.
SyncServices& SystemSyncServices();

/// The current services: SystemSyncServices() unless a test has put another in place.
SyncServices& Sync();

/// Makes `services` the current services until destruction, then restores the previous ones.
/// For tests: install before starting threads that use it, and let them finish before it ends.
class ScopedSyncServices {
 public:
  explicit ScopedSyncServices(SyncServices& services);
  ~ScopedSyncServices();
  ScopedSyncServices(const ScopedSyncServices&) = delete;
  ScopedSyncServices& operator=(const ScopedSyncServices&) = delete;

 private:
  SyncServices* previous_;
};

}  // namespace morvalen::platform
