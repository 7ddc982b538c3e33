/*
 * Builds event and mutex semaphores from a mutex and a condition variable, and adds a monotonic
 * millisecond counter and a sleep. A handle is the address of a heap object: a create call
 * allocates it, later calls cast the handle back and pass the work on, and a close deletes the
 * object only when it answers that it is not in use. Handle 0 is refused before any cast. Callers
 * get the service from Sync(), which reads an atomic pointer that ScopedSyncServices swaps and
 * later restores; while it is null, the real service answers.
 */
#include "platform/sync_services.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/mutex.h"

namespace morvalen::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The end of a wait of `timeout_ms` from now (unused for kWaitForever).
SteadyClock::time_point DeadlineOf(std::uint32_t timeout_ms) {
  return SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
}

// Waits on `cv` once, at most until `deadline` unless `timeout_ms` is kWaitForever. False when
// the deadline has passed. The caller loops on its condition.
bool WaitOnce(CondVar& cv, Mutex& mutex, std::uint32_t timeout_ms, SteadyClock::time_point deadline)
    REQUIRES(mutex) {
  if (timeout_ms == kWaitForever) {
    cv.Wait(mutex);
    return true;
  }
  return cv.WaitUntil(mutex, deadline);
}

// Keeps two facts apart: posted_ answers a Wait that begins while the event is set, and
// generation_ releases the threads that were waiting already.
class EventSem {
 public:
  std::uint32_t Close() {
    MutexLock lock(mutex_);
    // A released waiter must lock mutex_ again before it returns, so it stays counted, and the
    // object must stay alive, until then.
    return waiters_ > 0 ? kErrorSemBusy : kNoError;
  }
  std::uint32_t Post() {
    MutexLock lock(mutex_);
    if (posted_) return kErrorAlreadyPosted;
    posted_ = true;
    // A thread starts waiting at generation 4; a post makes it 5 and a reset clears posted_ before
    // the thread runs. It still sees 5 instead of 4 and succeeds, where a test of posted_ would
    // put it back to sleep.
    ++generation_;
    cv_.SignalAll();
    return kNoError;
  }
  std::uint32_t Reset() {
    MutexLock lock(mutex_);
    if (!posted_) return kErrorAlreadyReset;
    posted_ = false;
    return kNoError;
  }
  std::uint32_t Wait(std::uint32_t timeout_ms) {
    MutexLock lock(mutex_);
    if (posted_) return kNoError;
    // A post releases every thread waiting at that moment, even when a reset follows at once.
    const std::uint64_t start = generation_;
    ++waiters_;
    // Fixed once before the loop, so that a wake-up without a post does not lengthen the total
    // wait.
    const auto deadline = DeadlineOf(timeout_ms);
    while (generation_ == start && WaitOnce(cv_, mutex_, timeout_ms, deadline)) {
    }
    // Judged by the generation, not by how the loop ended: a post that lands just as the deadline
    // passes still counts.
    const bool posted = generation_ != start;
    --waiters_;
    return posted ? kNoError : kErrorTimeout;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  bool posted_ GUARDED_BY(mutex_) = false;
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  int waiters_ GUARDED_BY(mutex_) = 0;
};

// Ownership is data (owner_ and depth_), not a held lock, so mutex_ is free between calls and a
// request can time out. A depth_ of 0 means unowned. Waiters have no fixed order: a newcomer may
// take a released semaphore before the woken thread, which then waits on.
class MutexSem {
 public:
  std::uint32_t Close() {
    MutexLock lock(mutex_);
    return depth_ > 0 || waiters_ > 0 ? kErrorSemBusy : kNoError;
  }
  std::uint32_t Request(std::uint32_t timeout_ms) {
    const std::thread::id self = std::this_thread::get_id();
    MutexLock lock(mutex_);
    // The owner only counts up and does not wait, so its nested request succeeds even with a
    // timeout of 0.
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return kNoError;
    }
    ++waiters_;
    const auto deadline = DeadlineOf(timeout_ms);
    while (depth_ != 0 && WaitOnce(cv_, mutex_, timeout_ms, deadline)) {
    }
    const bool free = depth_ == 0;
    --waiters_;
    if (!free) return kErrorTimeout;
    owner_ = self;
    depth_ = 1;
    return kNoError;
  }
  std::uint32_t Release() {
    MutexLock lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return kErrorNotOwner;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      // One wake-up is enough, since one thread can own it. A woken thread whose deadline has also
      // passed still takes it, because Request tests depth_ last.
      cv_.Signal();
    }
    return kNoError;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  std::thread::id owner_ GUARDED_BY(mutex_);
  std::uint32_t depth_ GUARDED_BY(mutex_) = 0;
  int waiters_ GUARDED_BY(mutex_) = 0;
};

// The cast checks nothing: T must be the type that the handle was created from.
template <typename T>
T* FromHandle(SemHandle handle) {
  // A handle is the object's address, as an integer: NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<T*>(handle);
}

template <typename T>
SemHandle ToHandle(T* object) {
  return reinterpret_cast<SemHandle>(object);
}

class PosixSyncServices final : public SyncServices {
 public:
  std::uint32_t CreateEventSem(SemHandle* handle) override {
    *handle = ToHandle(new EventSem);
    return kNoError;
  }
  std::uint32_t CloseEventSem(SemHandle handle) override {
    if (handle == 0) return kErrorInvalidHandle;
    const std::uint32_t answer = FromHandle<EventSem>(handle)->Close();
    // Deleted only after Close has returned and unlocked the object's own mutex. The handle must
    // not be used again.
    if (answer == kNoError) delete FromHandle<EventSem>(handle);
    return answer;
  }
  std::uint32_t PostEventSem(SemHandle handle) override {
    return handle == 0 ? kErrorInvalidHandle : FromHandle<EventSem>(handle)->Post();
  }
  std::uint32_t ResetEventSem(SemHandle handle) override {
    return handle == 0 ? kErrorInvalidHandle : FromHandle<EventSem>(handle)->Reset();
  }
  std::uint32_t WaitEventSem(SemHandle handle, std::uint32_t timeout_ms) override {
    return handle == 0 ? kErrorInvalidHandle : FromHandle<EventSem>(handle)->Wait(timeout_ms);
  }
  std::uint32_t CreateMutexSem(SemHandle* handle) override {
    *handle = ToHandle(new MutexSem);
    return kNoError;
  }
  std::uint32_t CloseMutexSem(SemHandle handle) override {
    if (handle == 0) return kErrorInvalidHandle;
    const std::uint32_t answer = FromHandle<MutexSem>(handle)->Close();
    if (answer == kNoError) delete FromHandle<MutexSem>(handle);
    return answer;
  }
  std::uint32_t RequestMutexSem(SemHandle handle, std::uint32_t timeout_ms) override {
    return handle == 0 ? kErrorInvalidHandle : FromHandle<MutexSem>(handle)->Request(timeout_ms);
  }
  std::uint32_t ReleaseMutexSem(SemHandle handle) override {
    return handle == 0 ? kErrorInvalidHandle : FromHandle<MutexSem>(handle)->Release();
  }
  std::uint32_t MillisecondCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Summed in 64 bits and then cut: 4294967 s and 300000000 ns give 4294967300, which becomes 4.
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
  }
  void Sleep(std::uint32_t ms) override {
    // 2500 ms become 2 s and 500000000 ns; the nanoseconds stay below the one second that
    // nanosleep requires.
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the unslept rest in `remaining`, so the next round sleeps
    // only that.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
};

std::atomic<SyncServices*> current_services{nullptr};

}  // namespace

SyncServices& SystemSyncServices() {
  // Allocated once and not deleted, so threads still running at exit keep a live object.
  static PosixSyncServices* const services = new PosixSyncServices;
  return *services;
}

SyncServices& Sync() {
  // Pairs with the releasing exchange and store below, so a thread that sees a new double also
  // sees it fully built.
  SyncServices* services = current_services.load(std::memory_order_acquire);
  return services != nullptr ? *services : SystemSyncServices();
}

// Taking the old pointer in the same step lets scopes nest; they must end in reverse order.
ScopedSyncServices::ScopedSyncServices(SyncServices& services)
    : previous_(current_services.exchange(&services, std::memory_order_acq_rel)) {}

ScopedSyncServices::~ScopedSyncServices() {
  current_services.store(previous_, std::memory_order_release);
}

}  // namespace morvalen::platform
