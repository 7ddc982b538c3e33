// A gate that lets at most a fixed number of callers through at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "support/mutex.h"

namespace morvalen {

/// At most `limit` holders of a place at once; the others wait. Waiters of rank kFirst go
/// through before those of rank kNormal, each rank in the order in which they came. A waiter can
/// give up (see Enter). Any thread.
class CountingGate {
 public:
  enum class Rank { kFirst = 0, kNormal = 1 };

  /// `limit` of at least 1.
  explicit CountingGate(std::uint64_t limit) : limit_(limit < 1 ? 1 : limit) {}
  CountingGate(const CountingGate&) = delete;
  CountingGate& operator=(const CountingGate&) = delete;

  /// Waits for a place. Every `slice` of waiting it asks `give_up` (called without the gate's
  /// lock), and leaves the queue when that says true. True when a place is held: the caller must
  /// call Leave once.
  bool Enter(Rank rank, std::chrono::milliseconds slice, const std::function<bool()>& give_up)
      EXCLUDES(mutex_) {
    mutex_.Lock();
    const Ticket ticket{static_cast<int>(rank), drawn_++};
    waiting_.insert(ticket);
    auto next_ask = std::chrono::steady_clock::now() + slice;
    while (inside_ >= limit_ || *waiting_.begin() != ticket) {
      changed_.WaitUntil(mutex_, next_ask);
      const auto now = std::chrono::steady_clock::now();
      if (now < next_ask) continue;
      next_ask = now + slice;
      mutex_.Unlock();
      const bool giving_up = give_up();
      mutex_.Lock();
      if (giving_up) {
        waiting_.erase(ticket);
        mutex_.Unlock();
        changed_.SignalAll();  // the next in line may be the first now
        return false;
      }
    }
    waiting_.erase(ticket);
    ++inside_;
    mutex_.Unlock();
    changed_.SignalAll();  // the next in line may fit as well
    return true;
  }

  /// Gives back a place that Enter gave.
  void Leave() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      --inside_;
    }
    changed_.SignalAll();
  }

  /// Callers waiting for a place, for tests.
  std::size_t Waiting() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return waiting_.size();
  }

  /// Holds a place for its lifetime, of rank kNormal; waits (without a time limit) for one.
  class Pass {
   public:
    explicit Pass(CountingGate& gate) : gate_(gate) {
      gate_.Enter(Rank::kNormal, std::chrono::hours(1), [] { return false; });
    }
    ~Pass() { gate_.Leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    CountingGate& gate_;
  };

 private:
  // A waiter: its rank, then its arrival.
  using Ticket = std::pair<int, std::uint64_t>;

  const std::uint64_t limit_;
  Mutex mutex_;
  CondVar changed_;
  std::uint64_t drawn_ GUARDED_BY(mutex_) = 0;
  std::uint64_t inside_ GUARDED_BY(mutex_) = 0;
  std::set<Ticket> waiting_ GUARDED_BY(mutex_);
};

}  // namespace morvalen
