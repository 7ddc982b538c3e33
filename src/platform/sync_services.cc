#include "platform/sync_services.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace morvalen::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits on `cv` until `done()` or the limit runs out. Returns done().
template <typename Predicate>
bool WaitWithLimit(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::uint32_t timeout_ms, Predicate done) {
  if (timeout_ms == kWaitForever) {
    cv.wait(lock, done);
    return true;
  }
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  return cv.wait_until(lock, deadline, done);
}

class EventSem {
 public:
  std::uint32_t Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_ > 0 ? kErrorSemBusy : kNoError;
  }
  std::uint32_t Post() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_) return kErrorAlreadyPosted;
    posted_ = true;
    ++generation_;
    cv_.notify_all();
    return kNoError;
  }
  std::uint32_t Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!posted_) return kErrorAlreadyReset;
    posted_ = false;
    return kNoError;
  }
  std::uint32_t Wait(std::uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (posted_) return kNoError;
    // A post releases every thread waiting at that moment, even when a reset follows at once.
    const std::uint64_t start = generation_;
    ++waiters_;
    const bool posted = WaitWithLimit(cv_, lock, timeout_ms, [&] { return generation_ != start; });
    --waiters_;
    return posted ? kNoError : kErrorTimeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool posted_ = false;
  std::uint64_t generation_ = 0;
  int waiters_ = 0;
};

class MutexSem {
 public:
  std::uint32_t Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    return depth_ > 0 || waiters_ > 0 ? kErrorSemBusy : kNoError;
  }
  std::uint32_t Request(std::uint32_t timeout_ms) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return kNoError;
    }
    ++waiters_;
    const bool free = WaitWithLimit(cv_, lock, timeout_ms, [&] { return depth_ == 0; });
    --waiters_;
    if (!free) return kErrorTimeout;
    owner_ = self;
    depth_ = 1;
    return kNoError;
  }
  std::uint32_t Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return kErrorNotOwner;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      cv_.notify_one();
    }
    return kNoError;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id owner_;
  std::uint32_t depth_ = 0;
  int waiters_ = 0;
};

template <typename T>
T* FromHandle(SemHandle handle) {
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
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
  }
  void Sleep(std::uint32_t ms) override {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
};

std::atomic<SyncServices*> current_services{nullptr};

}  // namespace

SyncServices& SystemSyncServices() {
  static PosixSyncServices* const services = new PosixSyncServices;
  return *services;
}

SyncServices& Sync() {
  SyncServices* services = current_services.load(std::memory_order_acquire);
  return services != nullptr ? *services : SystemSyncServices();
}

ScopedSyncServices::ScopedSyncServices(SyncServices& services)
    : previous_(current_services.exchange(&services, std::memory_order_acq_rel)) {}

ScopedSyncServices::~ScopedSyncServices() {
  current_services.store(previous_, std::memory_order_release);
}

}  // namespace morvalen::platform
