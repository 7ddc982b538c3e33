// A gate that lets at most a fixed number of callers through at once.
#pragma once

#include <cstdint>

#include "support/mutex.h"

namespace morvalen {

/// At most `limit` holders of a Pass at once; the others wait, and go through in the order in
/// which they came. Any thread.
class CountingGate {
 public:
  /// `limit` of at least 1.
  explicit CountingGate(std::uint64_t limit) : limit_(limit < 1 ? 1 : limit) {}
  CountingGate(const CountingGate&) = delete;
  CountingGate& operator=(const CountingGate&) = delete;

  /// Holds a place in the gate for its lifetime; waits (without a time limit) for one.
  class Pass {
   public:
    explicit Pass(CountingGate& gate) : gate_(gate) { gate_.Enter(); }
    ~Pass() { gate_.Leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    CountingGate& gate_;
  };

 private:
  // Callers draw numbered tickets; ticket t may pass once all but `limit - 1` of the tickets
  // before it have left, which keeps both the bound and the order.
  void Enter() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const std::uint64_t ticket = drawn_++;
    while (ticket >= left_ + limit_) changed_.Wait(mutex_);
  }
  void Leave() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      ++left_;
    }
    changed_.SignalAll();
  }

  const std::uint64_t limit_;
  Mutex mutex_;
  CondVar changed_;
  std::uint64_t drawn_ GUARDED_BY(mutex_) = 0;
  std::uint64_t left_ GUARDED_BY(mutex_) = 0;
};

}  // namespace morvalen
