#include "session/memory_budget.h"

#include <algorithm>
#include <utility>

namespace morvalen {

std::optional<MemoryReservation> MemoryBudget::Reserve(std::size_t bytes, Kind kind,
                                                       Patience patience) {
  if (bytes > (kind == Kind::Line ? lineCapacity_ : capacity_)) return std::nullopt;
  MutexLock lock(mutex_);
  // Nobody is passed: a request takes its bytes at once only when no one it would pass waits.
  const bool first_in_line = workWaiting_ == 0 && (kind == Kind::Work || lineWaiting_ == 0);
  if (first_in_line && FitsLocked(bytes, kind)) {
    TakeLocked(bytes, kind);
    return MemoryReservation(this, bytes, kind);
  }
  if (patience.idle.count() <= 0 || patience.longest.count() <= 0) return std::nullopt;

  std::list<Waiter>& queue = kind == Kind::Work ? workQueue_ : lineQueue_;
  std::size_t& waiting = kind == Kind::Work ? workWaiting_ : lineWaiting_;
  const auto waiter = queue.insert(queue.end(), Waiter{bytes});
  ++waiting;
  const auto start = std::chrono::steady_clock::now();
  const auto last_chance = start + patience.longest;
  while (!waiter->granted) {
    // Memory given back meanwhile moves the end of the wait on; a release that granted nobody
    // wakes nobody, so the new end is seen when the old one has passed.
    const auto deadline = std::min(std::max(start, lastRelease_) + patience.idle, last_chance);
    if (std::chrono::steady_clock::now() >= deadline) break;
    granted_.WaitUntil(mutex_, deadline);
  }
  const bool granted = waiter->granted;
  queue.erase(waiter);
  if (!granted) {
    --waiting;
    // A large request that gives up may have been holding back smaller ones behind it.
    GrantWaitersLocked();
    return std::nullopt;
  }
  return MemoryReservation(this, bytes, kind);
}

std::optional<MemoryReservation> MemoryBudget::Reserve(std::size_t bytes, Kind kind,
                                                       std::chrono::milliseconds patience) {
  return Reserve(bytes, kind, Patience{patience, patience});
}

std::size_t MemoryBudget::available() const {
  MutexLock lock(mutex_);
  return free_;
}

std::size_t MemoryBudget::availableToLines() const {
  MutexLock lock(mutex_);
  return std::min(free_, lineFree_);
}

bool MemoryBudget::FitsLocked(std::size_t bytes, Kind kind) const {
  return bytes <= free_ && (kind == Kind::Work || bytes <= lineFree_);
}

void MemoryBudget::TakeLocked(std::size_t bytes, Kind kind) {
  free_ -= bytes;
  if (kind == Kind::Line) lineFree_ -= bytes;
}

void MemoryBudget::Release(std::size_t bytes, Kind kind) {
  MutexLock lock(mutex_);
  free_ += bytes;
  if (kind == Kind::Line) lineFree_ += bytes;
  lastRelease_ = std::chrono::steady_clock::now();
  GrantWaitersLocked();
}

void MemoryBudget::GrantWaitersLocked() {
  bool any = false;
  for (const Kind kind : {Kind::Work, Kind::Line}) {
    std::list<Waiter>& queue = kind == Kind::Work ? workQueue_ : lineQueue_;
    for (Waiter& waiter : queue) {
      if (waiter.granted) continue;  // granted, not yet woken
      if (!FitsLocked(waiter.bytes, kind)) {
        // The oldest waiter of a queue is never passed, and waiting work holds back all lines.
        if (any) granted_.SignalAll();
        return;
      }
      TakeLocked(waiter.bytes, kind);
      waiter.granted = true;
      --(kind == Kind::Work ? workWaiting_ : lineWaiting_);
      any = true;
    }
  }
  if (any) granted_.SignalAll();
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    Reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    kind_ = other.kind_;
  }
  return *this;
}

void MemoryReservation::ShrinkTo(std::size_t bytes) {
  if (bytes >= bytes_) return;
  const std::size_t given_back = bytes_ - bytes;
  bytes_ = bytes;
  if (budget_ != nullptr) budget_->Release(given_back, kind_);
  if (bytes_ == 0) budget_ = nullptr;
}

std::optional<MemoryReservation> TakeMemory(MemoryBudget* budget, std::size_t bytes,
                                            MemoryBudget::Kind kind) {
  if (budget == nullptr || bytes <= kSmallRequest) return MemoryReservation();
  return budget->Reserve(bytes, kind,
                         kind == MemoryBudget::Kind::Line ? kLinePatience : kWorkPatience);
}

}  // namespace morvalen
