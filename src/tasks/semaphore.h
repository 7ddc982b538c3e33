// Counting semaphores with FIFO waiters and timed waits, and a plain sleep.
//
// Design: a semaphore is a count, a first-in first-out queue of blocked tasks and an access lock
// (a Lock) that guards both. A blocked task waits on its own wake-up event (SuspendCaller); a
// signal takes the first queued task off the queue and wakes it. The count is never left
// positive while a task is queued: whenever the access lock is free, a count of zero or more goes
// with an empty queue and a negative count with exactly minus that many queued tasks.
// Lock order: the access lock, then the task-list lock (a signal wakes its waiter while holding
// the access lock); a waiter never holds the access lock while suspended.
#pragma once

#include <cstdint>

namespace morvalen {

struct SemaphoreRecord;

/// A counting semaphore, or none (nullptr). Operations on none stop the process with
/// "Wait on nonexistent semaphore" or "Signal on nonexistent semaphore" (exit status 3).
using Semaphore = SemaphoreRecord*;

/// A new semaphore whose count is `initial_count` (at most 2147483647). Any thread.
Semaphore NewSemaphore(std::uint32_t initial_count);

/// Destroys `semaphore` and sets it to none (none stays none). No task may be waiting on it or
/// use it afterwards.
void DisposeSemaphore(Semaphore& semaphore);

/// Takes one signal, blocking without a time limit while none is available. Tasks only.
void WaitOnSemaphore(Semaphore semaphore);

/// Takes one signal, blocking for at most `limit_ms` milliseconds (0 or less: 1). Returns true
/// when the limit ran out first; the count and the queue are then as if the wait had not been
/// made. False when a signal was available on entry or chose this task within the limit. Waiters
/// are served strictly in arrival order. A signal that chooses a waiter just as its limit runs out
/// is that waiter's (it returns false), so no signal is ever lost. Interruptions of the platform
/// wait do not lengthen the wait. Tasks only: another thread is ended when it has to block.
bool WaitOnSemaphoreTimed(Semaphore semaphore, std::int32_t limit_ms);

/// As WaitOnSemaphoreTimed, but a wait that finds signals available takes all of them (the count
/// becomes 0).
bool WaitOnSemaphoreTimedDraining(Semaphore semaphore, std::int32_t limit_ms);

/// Gives one signal: to the first queued task, or, when none is queued, to the count. Any thread.
void SignalSemaphore(Semaphore semaphore);

/// Sleeps for `ms` milliseconds.
void SleepFor(std::uint32_t ms);

/// A snapshot of a semaphore, for tests and diagnostics.
struct SemaphoreState {
  std::int32_t count;
  std::uint32_t queued;  // tasks in the queue
};
SemaphoreState InspectSemaphore(Semaphore semaphore);

}  // namespace morvalen
