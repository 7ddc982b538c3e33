/*
 * Hands out bytes of a fixed budget and makes requests that do not fit wait in turn. Reserve and
 * AdmitLine refuse what could never fit, turn the rest into a Request and pass it to Take, which
 * deducts it at once or queues a Waiter and sleeps. Bytes come back through
 * MemoryReservation::ShrinkTo, which calls Release; the releasing thread then deducts for the
 * waiters it can serve and wakes them. The counters and queues change only under mutex_.
 */
#include "tasks/memory_budget.h"

#include <algorithm>
#include <utility>

namespace morvalen {

std::optional<MemoryReservation> MemoryBudget::Reserve(std::size_t bytes, Kind kind,
                                                       Patience patience, std::size_t held) {
  Request request{.bytes = bytes};
  if (kind == Kind::Line) {
    if (bytes > lineCapacity_) return std::nullopt;
    request.room = bytes;
  } else if (kind == Kind::Work) {
    if (bytes > capacity_) return std::nullopt;
  } else if (bytes > capacity_ - std::min(held, capacity_)) {
    // A line's growth never gets here: its room, at most half of the budget, bounds it.
    request.alone = true;
    // With capacity 1000 and held 400, a load of 800 exceeds 600 and runs alone. The clamp, as in
    // the condition, keeps a larger `held` from wrapping the unsigned subtraction.
    request.held = std::min(held, capacity_);
  }
  return Take(request, kind, patience);
}

std::optional<MemoryReservation> MemoryBudget::Reserve(std::size_t bytes, Kind kind,
                                                       std::chrono::milliseconds patience) {
  return Reserve(bytes, kind, Patience{patience, patience});
}

std::optional<MemoryReservation> MemoryBudget::AdmitLine(std::size_t room, std::size_t first,
                                                         Patience patience) {
  if (room > lineCapacity_ || first > room) return std::nullopt;
  return Take(Request{.bytes = first, .room = room}, Kind::Line, patience);
}

std::optional<MemoryReservation> MemoryBudget::Take(Request request, Kind kind, Patience patience) {
  MutexLock lock(mutex_);
  // Nobody is passed: a request takes its bytes at once only when no one it would pass waits.
  if (FirstInLineLocked(kind) && FitsLocked(request)) {
    const std::size_t taken = TakeLocked(request);
    return MemoryReservation(this, taken, request.room);
  }
  // Without patience the request never joins a queue, so it cannot hold back others.
  if (patience.idle.count() <= 0 || patience.longest.count() <= 0) return std::nullopt;

  std::list<Waiter>& queue = QueueOf(kind);
  std::size_t& waiting = WaitingOf(kind);
  // A list keeps this iterator valid while other threads add and erase their own waiters during
  // the sleep.
  const auto waiter = queue.insert(queue.end(), Waiter{request});
  ++waiting;
  const auto start = std::chrono::steady_clock::now();
  // With patience 10 s and 120 s, a release at 7 s moves the deadline to 17 s; one at 115 s moves
  // it only to 120 s.
  const auto last_chance = start + patience.longest;
  while (!waiter->granted) {
    // Memory given back meanwhile moves the end of the wait on; a release that granted nobody
    // wakes nobody, so the new end is seen when the old one has passed.
    const auto deadline = std::min(std::max(start, lastRelease_) + patience.idle, last_chance);
    if (std::chrono::steady_clock::now() >= deadline) break;
    granted_.WaitUntil(mutex_, deadline);
  }
  // Read before the erase destroys the waiter. A grant that arrives just as the time runs out
  // still counts, since its bytes are already deducted.
  const bool granted = waiter->granted;
  const std::size_t taken = waiter->taken;
  queue.erase(waiter);
  if (!granted) {
    // Only for a waiter that gave up: GrantWaitersLocked has already counted down a granted one.
    --waiting;
    // A large request that gives up may have been holding back smaller ones behind it.
    GrantWaitersLocked();
    return std::nullopt;
  }
  return MemoryReservation(this, taken, request.room);
}

std::size_t MemoryBudget::available() const {
  MutexLock lock(mutex_);
  return free_;
}

std::size_t MemoryBudget::availableToLines() const {
  MutexLock lock(mutex_);
  return std::min(free_, lineFree_);
}

bool MemoryBudget::FitsLocked(const Request& request) const {
  // With capacity 1000 and held 400, this is true once free_ reaches 600, that is, when nobody
  // else holds bytes.
  if (request.alone) return free_ + request.held >= capacity_;
  return request.bytes <= free_ && request.room <= lineFree_;
}

std::size_t MemoryBudget::TakeLocked(const Request& request) {
  const std::size_t taken = request.alone ? free_ : request.bytes;
  free_ -= taken;
  lineFree_ -= request.room;
  return taken;
}

std::list<MemoryBudget::Waiter>& MemoryBudget::QueueOf(Kind kind) {
  return kind == Kind::Growth ? growthQueue_ : kind == Kind::Line ? lineQueue_ : workQueue_;
}

std::size_t& MemoryBudget::WaitingOf(Kind kind) {
  return kind == Kind::Growth ? growthWaiting_ : kind == Kind::Line ? lineWaiting_ : workWaiting_;
}

// Uses the counts, not the lists: a granted waiter stays in its list until its thread wakes, but
// no longer blocks newcomers.
bool MemoryBudget::FirstInLineLocked(Kind kind) const {
  switch (kind) {
    case Kind::Growth:
      return growthWaiting_ == 0;
    case Kind::Work:
    case Kind::Load:
      return growthWaiting_ == 0 && workWaiting_ == 0;
    case Kind::Line:
      break;
  }
  return growthWaiting_ == 0 && workWaiting_ == 0 && lineWaiting_ == 0;
}

void MemoryBudget::Release(std::size_t bytes, std::size_t room) {
  MutexLock lock(mutex_);
  free_ += bytes;
  lineFree_ += room;
  lastRelease_ = std::chrono::steady_clock::now();
  GrantWaitersLocked();
}

void MemoryBudget::GrantWaitersLocked() {
  bool any = false;
  // Loads share the work queue.
  for (const Kind kind : {Kind::Growth, Kind::Work, Kind::Line}) {
    for (Waiter& waiter : QueueOf(kind)) {
      if (waiter.granted) continue;  // granted, not yet woken
      if (!FitsLocked(waiter.request)) {
        // The oldest waiter of a queue is never passed, and a waiter holds back the queues after
        // its own.
        if (any) granted_.SignalAll();
        return;
      }
      // Deducted here rather than by the woken thread, so no newcomer can take the bytes in
      // between.
      waiter.taken = TakeLocked(waiter.request);
      waiter.granted = true;
      --WaitingOf(kind);
      any = true;
    }
  }
  // All waiters share one condition variable, so all are woken and each checks its own flag.
  if (any) granted_.SignalAll();
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // Gives back what this reservation held before its fields are overwritten, or those bytes
    // would be lost to the budget.
    Reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    room_ = std::exchange(other.room_, 0);
  }
  return *this;
}

void MemoryReservation::ShrinkTo(std::size_t bytes) {
  if (bytes >= bytes_ && bytes >= room_) return;
  const std::size_t bytes_back = bytes_ > bytes ? bytes_ - bytes : 0;
  // Room shrinks even when bytes do not: with 90 bytes and 400 room, ShrinkTo(90) returns 0 bytes
  // and 310 room.
  const std::size_t room_back = room_ > bytes ? room_ - bytes : 0;
  bytes_ -= bytes_back;
  room_ -= room_back;
  if (budget_ != nullptr) budget_->Release(bytes_back, room_back);
  if (bytes_ == 0 && room_ == 0) budget_ = nullptr;
}

void MemoryReservation::Absorb(MemoryReservation&& more) {
  // Going on with an empty `more` would null budget_, and the bytes held here would never go back.
  if (more.budget_ == nullptr) return;
  budget_ = std::exchange(more.budget_, nullptr);
  bytes_ += std::exchange(more.bytes_, 0);
  room_ += std::exchange(more.room_, 0);
}

std::optional<MemoryReservation> TakeMemory(MemoryBudget* budget, std::size_t bytes,
                                            MemoryBudget::Kind kind, std::size_t held) {
  // An empty reservation still counts as success, unlike nullopt. 65536 bytes pass uncounted;
  // 65537 go to the budget in full.
  if (budget == nullptr || bytes <= kSmallRequest) return MemoryReservation();
  return budget->Reserve(bytes, kind,
                         kind == MemoryBudget::Kind::Work || kind == MemoryBudget::Kind::Load
                             ? kWorkPatience
                             : kLinePatience,
                         held);
}

}  // namespace morvalen
