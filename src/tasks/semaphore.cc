#include "tasks/semaphore.h"

#include <algorithm>

#include "platform/sync_services.h"
#include "tasks/fault.h"
#include "tasks/lock.h"
#include "tasks/task_control.h"
#include "tasks/task_control_internal.h"

namespace morvalen {

// Where a queued waiter's entry stands. Changed only under the semaphore's access lock.
enum class EntryState {
  kQueued,     // in the queue
  kSignalled,  // taken off by a signal, which is this waiter's; its wake-up has been posted
  kDropped,    // taken off by a signal that found no live task to wake; the claim was passed on
  kWithdrawn,  // taken off by the waiter itself, its limit having run out
};

// One blocked task. It lives in the waiting task's own frame and only that task creates and
// destroys it; a signaller touches it only under the access lock and while it is queued, so an
// entry can never be mistaken for another task's (no address is freed and reused meanwhile).
struct WaiterEntry {
  TaskId taskId;
  WaiterEntry* next = nullptr;
  EntryState state = EntryState::kQueued;
};

struct SemaphoreRecord {
  explicit SemaphoreRecord(std::int32_t initial) : count(initial) {}
  Lock access;
  std::int32_t count GUARDED_BY(access);  // signals available, or minus the queued waiters
  WaiterEntry* firstWaiter GUARDED_BY(access) = nullptr;
  WaiterEntry* lastWaiter GUARDED_BY(access) = nullptr;
};

namespace {

// Queue operations.
void Append(SemaphoreRecord& semaphore, WaiterEntry& entry) REQUIRES(semaphore.access) {
  entry.next = nullptr;
  if (semaphore.lastWaiter != nullptr) {
    semaphore.lastWaiter->next = &entry;
  } else {
    semaphore.firstWaiter = &entry;
  }
  semaphore.lastWaiter = &entry;
}

WaiterEntry* TakeFirst(SemaphoreRecord& semaphore) REQUIRES(semaphore.access) {
  WaiterEntry* entry = semaphore.firstWaiter;
  semaphore.firstWaiter = entry->next;
  if (semaphore.firstWaiter == nullptr) semaphore.lastWaiter = nullptr;
  return entry;
}

void Unlink(SemaphoreRecord& semaphore, WaiterEntry& entry) REQUIRES(semaphore.access) {
  WaiterEntry* previous = nullptr;
  for (WaiterEntry* e = semaphore.firstWaiter; e != nullptr; previous = e, e = e->next) {
    if (e != &entry) continue;
    (previous != nullptr ? previous->next : semaphore.firstWaiter) = entry.next;
    if (semaphore.lastWaiter == &entry) semaphore.lastWaiter = previous;
    return;
  }
}

// The waiter's withdrawal: its limit ran out while it was still queued.
void Withdraw(SemaphoreRecord& semaphore, WaiterEntry& entry) REQUIRES(semaphore.access) {
  Unlink(semaphore, entry);
  entry.state = EntryState::kWithdrawn;
  ++semaphore.count;
}

// Withdraws a still-queued entry when its task's frame is unwound (a thread that is not a task
// is ended inside SuspendCaller), so that no queue ever holds an entry of a vanished frame.
class QueuedWait {
 public:
  QueuedWait(SemaphoreRecord& semaphore, WaiterEntry& entry)
      : semaphore_(semaphore), entry_(entry) {}
  ~QueuedWait() {
    if (settled_) return;
    LockGuard guard(semaphore_.access);
    if (entry_.state == EntryState::kQueued) Withdraw(semaphore_, entry_);
  }
  QueuedWait(const QueuedWait&) = delete;
  QueuedWait& operator=(const QueuedWait&) = delete;
  void Settle() { settled_ = true; }

 private:
  SemaphoreRecord& semaphore_;
  WaiterEntry& entry_;
  bool settled_ = false;
};

// Blocks the calling task, whose `entry` is queued, until a signal chooses it or `limit_ms`
// (IndefiniteWait: no limit) runs out. Called and returns without the access lock. Returns true
// when timed out (the entry then withdrawn and the count raised again).
//
// The race with a signal at the time-out is settled by the entry's state, which the signaller
// sets under the access lock while it posts the wake-up:
// - A signal that takes the entry off the queue marks it kSignalled and posts the wake-up while
//   holding the access lock. The waiter decides only under the same lock, by that state, not by
//   what its suspension answered: kSignalled means the signal is its own, even if its limit ran
//   out in the meantime. So a signal is never lost, nor stored in the count while tasks are
//   queued (the count/queue invariant holds whenever the lock is free).
// - When the suspension answered "timed out" but the entry is kSignalled, the wake-up was posted
//   after (or while) the wait ended; it is complete by now, since it was made under the lock we
//   hold, so resetting the task's event discards it, and no later suspension ends early.
// - A suspension that ends while the entry is still queued and the limit has not run out was
//   ended by a stray wake-up: the task suspends again for the time that remains.
// - The entry lives in the waiter's frame and is matched by address; the signaller no longer
//   touches it after the lock is released, so it cannot be confused with another task's entry.
bool AwaitSignal(SemaphoreRecord& semaphore, WaiterEntry& entry, std::uint32_t limit_ms,
                 bool unlimited_must_not_time_out) {
  const std::uint32_t start = limit_ms != IndefiniteWait ? platform::Sync().MillisecondCount() : 0;
  std::uint32_t remaining = limit_ms;
  for (;;) {
    const bool suspension_timed_out = SuspendCaller(entry.taskId, remaining);
    if (suspension_timed_out && unlimited_must_not_time_out) {
      HaltWithMessage("Semaphore Wait failure");
    }
    bool discard_late_wake = false;
    {
      LockGuard guard(semaphore.access);
      switch (entry.state) {
        case EntryState::kSignalled:
          discard_late_wake = suspension_timed_out;
          break;
        case EntryState::kDropped:
        case EntryState::kWithdrawn:
          return true;
        case EntryState::kQueued:
          if (!suspension_timed_out) {  // a stray wake-up: suspend again for what remains
            if (limit_ms == IndefiniteWait) continue;
            const std::uint32_t elapsed = platform::Sync().MillisecondCount() - start;
            if (elapsed < limit_ms) {
              remaining = limit_ms - elapsed;
              continue;
            }
          }
          Withdraw(semaphore, entry);
          return true;
      }
    }
    if (discard_late_wake) internal::DiscardPendingWake();
    return false;
  }
}

bool TimedWaitCore(Semaphore semaphore, std::int32_t limit_ms, bool drain) {
  if (limit_ms <= 0) limit_ms = 1;  // there is no unlimited timed wait
  if (semaphore == nullptr) HaltWithMessage("Wait on nonexistent semaphore");
  semaphore->access.Acquire();
  if (--semaphore->count >= 0) {
    if (drain) semaphore->count = 0;
    semaphore->access.Release();
    return false;
  }
  WaiterEntry entry{CurrentTaskId()};
  Append(*semaphore, entry);
  QueuedWait queued(*semaphore, entry);
  semaphore->access.Release();
  const bool timed_out =
      AwaitSignal(*semaphore, entry, static_cast<std::uint32_t>(limit_ms), false);
  queued.Settle();
  return timed_out;
}

}  // namespace

Semaphore NewSemaphore(std::uint32_t initial_count) {
  InitTaskControl();
  return new SemaphoreRecord(static_cast<std::int32_t>(std::min(initial_count, 0x7FFFFFFFu)));
}

void DisposeSemaphore(Semaphore& semaphore) {
  delete semaphore;  // the access lock is disposed with it
  semaphore = nullptr;
}

void WaitOnSemaphore(Semaphore semaphore) {
  if (semaphore == nullptr) HaltWithMessage("Wait on nonexistent semaphore");
  semaphore->access.Acquire();
  if (--semaphore->count >= 0) {
    semaphore->access.Release();
    return;
  }
  WaiterEntry entry{CurrentTaskId()};
  Append(*semaphore, entry);
  QueuedWait queued(*semaphore, entry);
  semaphore->access.Release();
  AwaitSignal(*semaphore, entry, IndefiniteWait, true);
  queued.Settle();
}

bool WaitOnSemaphoreTimed(Semaphore semaphore, std::int32_t limit_ms) {
  return TimedWaitCore(semaphore, limit_ms, false);
}

bool WaitOnSemaphoreTimedDraining(Semaphore semaphore, std::int32_t limit_ms) {
  return TimedWaitCore(semaphore, limit_ms, true);
}

void SignalSemaphore(Semaphore semaphore) {
  if (semaphore == nullptr) HaltWithMessage("Signal on nonexistent semaphore");
  LockGuard guard(semaphore->access);
  for (;;) {
    if (++semaphore->count > 0) return;  // nobody queued: the signal is stored in the count
    WaiterEntry* entry = TakeFirst(*semaphore);
    entry->state = EntryState::kSignalled;
    // Woken under the access lock: the waiter decides by the entry's state under this lock,
    // and must find its wake-up already posted when the state says kSignalled.
    if (WakeTask(entry->taskId)) return;
    // No such task (a waiter that is not a task, being ended): drop its claim and pass the
    // signal on to the next waiter, or to the count.
    entry->state = EntryState::kDropped;
  }
}

void SleepFor(std::uint32_t ms) { platform::Sync().Sleep(ms); }

SemaphoreState InspectSemaphore(Semaphore semaphore) {
  LockGuard guard(semaphore->access);
  SemaphoreState state{semaphore->count, 0};
  for (WaiterEntry* e = semaphore->firstWaiter; e != nullptr; e = e->next) ++state.queued;
  return state;
}

}  // namespace morvalen
