// SyncServices double that injects answers: interrupted waits, time-outs, any error code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/sync_services.h"
#include "support/mutex.h"

namespace morvalen::platform {

/// Passes every call on to the real services, except those for which an answer was injected:
/// such a call returns the injected answer without reaching the real object (a create then
/// creates nothing). Optionally replaces the millisecond counter by a counter that only the test
/// moves, and sleeps by a record of their lengths. Every call is recorded. Thread-safe.
class FaultInjectingSync final : public SyncServices {
 public:
  enum class Op {
    kCreateEvent,
    kCloseEvent,
    kPostEvent,
    kResetEvent,
    kWaitEvent,
    kCreateMutex,
    kCloseMutex,
    kRequestMutex,
    kReleaseMutex,
  };
  struct Call {
    Op op;
    SemHandle handle;
    std::uint32_t timeout_ms;  // waits and requests only
    std::uint32_t answer;
  };

  explicit FaultInjectingSync(SyncServices& real = SystemSyncServices()) : real_(real) {}
  /// Waits (at most 1 s) for calls still running on other threads: a task that has just ended
  /// may have released a lock through these services (so the test has gone on) and not yet
  /// recorded that call.
  ~FaultInjectingSync() override {
    for (int i = 0; i < 10000 && in_flight_.load() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  /// The next call of `op` (on `handle`, or on any handle when `handle` is 0) answers `answer`.
  /// When it comes, the fake counter first moves on by `advance_ms` (the time the call "took").
  /// Injections for one op are used in the order given. `during`, when given, runs in the calling
  /// thread before the injected answer is returned: what "happens meanwhile" in another task.
  void Inject(Op op, std::uint32_t answer, std::uint32_t advance_ms = 0, SemHandle handle = 0,
              std::function<void()> during = {}) {
    MutexLock lock(mutex_);
    injections_.push_back({op, answer, advance_ms, handle, std::move(during)});
  }
  /// From now on MillisecondCount answers a counter that starts at `start` and moves only by
  /// AdvanceClock and injected calls.
  void UseFakeClock(std::uint32_t start) {
    MutexLock lock(mutex_);
    fake_clock_ = true;
    now_ = start;
  }
  void AdvanceClock(std::uint32_t ms) {
    MutexLock lock(mutex_);
    now_ += ms;
  }
  /// From now on Sleep returns at once and only records its length (see sleeps()).
  void SkipSleeps() {
    MutexLock lock(mutex_);
    skip_sleeps_ = true;
  }

  /// The calls of `op` made so far, in order.
  std::vector<Call> Calls(Op op) const {
    MutexLock lock(mutex_);
    std::vector<Call> result;
    for (const Call& call : calls_) {
      if (call.op == op) result.push_back(call);
    }
    return result;
  }
  /// The time limits passed to the calls of `op` so far.
  std::vector<std::uint32_t> Timeouts(Op op) const {
    std::vector<std::uint32_t> result;
    for (const Call& call : Calls(op)) result.push_back(call.timeout_ms);
    return result;
  }
  std::vector<std::uint32_t> sleeps() const {
    MutexLock lock(mutex_);
    return sleeps_;
  }
  /// Injections not used yet.
  std::size_t PendingInjections() const {
    MutexLock lock(mutex_);
    return injections_.size();
  }

  std::uint32_t CreateEventSem(SemHandle* handle) override {
    return Run(Op::kCreateEvent, 0, 0, [&] { return real_.CreateEventSem(handle); });
  }
  std::uint32_t CloseEventSem(SemHandle handle) override {
    return Run(Op::kCloseEvent, handle, 0, [&] { return real_.CloseEventSem(handle); });
  }
  std::uint32_t PostEventSem(SemHandle handle) override {
    return Run(Op::kPostEvent, handle, 0, [&] { return real_.PostEventSem(handle); });
  }
  std::uint32_t ResetEventSem(SemHandle handle) override {
    return Run(Op::kResetEvent, handle, 0, [&] { return real_.ResetEventSem(handle); });
  }
  std::uint32_t WaitEventSem(SemHandle handle, std::uint32_t timeout_ms) override {
    return Run(Op::kWaitEvent, handle, timeout_ms,
               [&] { return real_.WaitEventSem(handle, timeout_ms); });
  }
  std::uint32_t CreateMutexSem(SemHandle* handle) override {
    return Run(Op::kCreateMutex, 0, 0, [&] { return real_.CreateMutexSem(handle); });
  }
  std::uint32_t CloseMutexSem(SemHandle handle) override {
    return Run(Op::kCloseMutex, handle, 0, [&] { return real_.CloseMutexSem(handle); });
  }
  std::uint32_t RequestMutexSem(SemHandle handle, std::uint32_t timeout_ms) override {
    return Run(Op::kRequestMutex, handle, timeout_ms,
               [&] { return real_.RequestMutexSem(handle, timeout_ms); });
  }
  std::uint32_t ReleaseMutexSem(SemHandle handle) override {
    return Run(Op::kReleaseMutex, handle, 0, [&] { return real_.ReleaseMutexSem(handle); });
  }
  std::uint32_t MillisecondCount() override {
    {
      MutexLock lock(mutex_);
      if (fake_clock_) return now_;
    }
    return real_.MillisecondCount();
  }
  void Sleep(std::uint32_t ms) override {
    {
      MutexLock lock(mutex_);
      sleeps_.push_back(ms);
      if (skip_sleeps_) return;
    }
    real_.Sleep(ms);
  }

 private:
  struct Injection {
    Op op;
    std::uint32_t answer;
    std::uint32_t advance_ms;
    SemHandle handle;
    std::function<void()> during;
  };

  template <typename RealCall>
  std::uint32_t Run(Op op, SemHandle handle, std::uint32_t timeout_ms, RealCall real_call) {
    ++in_flight_;
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{in_flight_};
    std::function<void()> during;
    std::uint32_t injected = 0;
    bool found = false;
    {
      MutexLock lock(mutex_);
      for (auto it = injections_.begin(); it != injections_.end(); ++it) {
        if (it->op != op || (it->handle != 0 && it->handle != handle)) continue;
        injected = it->answer;
        now_ += it->advance_ms;
        during = std::move(it->during);
        injections_.erase(it);
        calls_.push_back({op, handle, timeout_ms, injected});
        found = true;
        break;
      }
    }
    if (found) {
      if (during) during();  // may call back into these services: no lock held
      return injected;
    }
    // The real call may block: no lock held across it.
    const std::uint32_t answer = real_call();
    MutexLock lock(mutex_);
    calls_.push_back({op, handle, timeout_ms, answer});
    return answer;
  }

  SyncServices& real_;
  std::atomic<int> in_flight_{0};  // calls inside Run
  mutable Mutex mutex_;
  std::deque<Injection> injections_ GUARDED_BY(mutex_);
  std::vector<Call> calls_ GUARDED_BY(mutex_);
  std::vector<std::uint32_t> sleeps_ GUARDED_BY(mutex_);
  bool fake_clock_ GUARDED_BY(mutex_) = false;
  bool skip_sleeps_ GUARDED_BY(mutex_) = false;
  std::uint32_t now_ GUARDED_BY(mutex_) = 0;
};

}  // namespace morvalen::platform
