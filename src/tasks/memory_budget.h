// The server-wide bound on the memory that received lines, command work and loaded files may hold.
//
// Design: one MemoryBudget holds a count of bytes still to be had. Every large line, every large
// piece of command work and every load of a large file takes its bytes as a MemoryReservation
// before it allocates them and gives them back when the reservation ends, on every path (RAII).
// Requests that do not fit wait, bounded by their patience: a waiter gives up once nothing has been
// given back to the budget for a while (the requests ahead of it are stuck, e.g. lines whose
// clients stopped sending), and in any case after a longest wait; while others keep finishing and
// giving memory back, it waits on, so that a burst of large requests is served in turn rather than
// cut off. Waiters are served in three queues, each in arrival order: the growth of lines and loads
// already let in first, then command work and loads, then new lines. A line that has been let in
// must be able to finish, or lines would starve each other; command work is memory that a line
// already holds put to use: it ends soon and frees both, whereas a newly admitted line adds load.
// A line is let in with room: the most it may grow to (the line limit), counted against the lines'
// half of the budget, so that the lines let in can always all finish; but it takes bytes from the
// budget only as they arrive (Kind::Growth), so that room nobody has filled yet serves command work
// meanwhile. Lines together may hold room for at most half of the budget: the other half is kept
// for the work of the commands they carry.
// Within a queue a request is never passed by a later one, so a large request is not starved by a
// stream of small ones either. A line larger than its half, or command work larger than the
// budget, fails at once. Loading a file (Kind::Load, served with command work) is different: the
// largest file the store writes must always be readable, so a load larger than what the budget
// can give besides what its caller already holds waits until nobody else holds anything, then
// takes all that is left and runs alone: it never fails for being large, only for waiting too
// long.
//
// Small requests never touch the budget at all (see TakeMemory and kSmallRequest): a well-behaved
// command of a few kilobytes is never held up by big ones.
//
// Thread safety: every member may be called from any thread; one mutex guards the count and the
// queues, and is a leaf (nothing is called while it is held).
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <utility>

#include "support/mutex.h"

namespace morvalen {

class MemoryReservation;

class MemoryBudget {
 public:
  /// Which queue a waiting request joins: growth (more bytes for a line or a load already let
  /// in), then work and loads, then new lines. A Line request's bytes are also its room (see
  /// AdmitLine); the others take bytes only.
  enum class Kind { Line, Growth, Work, Load };

  explicit MemoryBudget(std::size_t capacity_bytes)
      : capacity_(capacity_bytes),
        lineCapacity_(capacity_bytes / 2),
        free_(capacity_bytes),
        lineFree_(capacity_bytes / 2) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  /// How long a request that does not fit waits for its bytes.
  struct Patience {
    /// It gives up when nothing has been given back to the budget for this long (counted from
    /// the start of its wait or the last bytes given back, whichever is later).
    std::chrono::milliseconds idle{0};
    /// It gives up after this long in any case.
    std::chrono::milliseconds longest{0};
  };

  /// Takes `bytes` from the budget, waiting for them as `patience` allows (0: no wait). Returns
  /// the reservation, or nullopt when they could not be had in time, or a line's bytes exceed
  /// half of the capacity, or work's the capacity. A load or growth of more than capacity -
  /// `held` bytes (`held`: what the caller already holds for the same command) waits until only
  /// the caller holds anything and then takes everything that is free: its reservation may hold
  /// fewer bytes than asked.
  std::optional<MemoryReservation> Reserve(std::size_t bytes, Kind kind, Patience patience,
                                           std::size_t held = 0) EXCLUDES(mutex_);
  /// Lets a line in: takes `room` of the lines' half and `first` (at most `room`) bytes of the
  /// budget, queued as Kind::Line. The line then takes further bytes with Kind::Growth and adds
  /// them with MemoryReservation::Absorb. nullopt as for Reserve.
  std::optional<MemoryReservation> AdmitLine(std::size_t room, std::size_t first, Patience patience)
      EXCLUDES(mutex_);
  /// Reserve with one limit for both: the wait ends after `patience` at the latest.
  std::optional<MemoryReservation> Reserve(std::size_t bytes, Kind kind,
                                           std::chrono::milliseconds patience) EXCLUDES(mutex_);

  std::size_t capacity() const { return capacity_; }
  /// Bytes not reserved at the moment, for any request and for a line (snapshots).
  std::size_t available() const EXCLUDES(mutex_);
  std::size_t availableToLines() const EXCLUDES(mutex_);

 private:
  friend class MemoryReservation;
  // What a request takes: `bytes` of the budget and `room` of the lines' half. A request that
  // runs alone takes every free byte once nobody but its caller (`held`) holds any.
  struct Request {
    std::size_t bytes = 0;
    std::size_t room = 0;
    bool alone = false;
    std::size_t held = 0;
  };
  struct Waiter {
    Request request;
    std::size_t taken = 0;  // bytes granted
    bool granted = false;
  };

  std::optional<MemoryReservation> Take(Request request, Kind kind, Patience patience)
      EXCLUDES(mutex_);
  void Release(std::size_t bytes, std::size_t room) EXCLUDES(mutex_);
  bool FitsLocked(const Request& request) const REQUIRES(mutex_);
  // Takes what `request` needs; returns the bytes taken.
  std::size_t TakeLocked(const Request& request) REQUIRES(mutex_);
  std::list<Waiter>& QueueOf(Kind kind) REQUIRES(mutex_);
  std::size_t& WaitingOf(Kind kind) REQUIRES(mutex_);
  // Whether a new request of `kind` would pass nobody by taking its bytes at once.
  bool FirstInLineLocked(Kind kind) const REQUIRES(mutex_);
  // Grants the heads of the queues while they fit, in the order of the queues.
  void GrantWaitersLocked() REQUIRES(mutex_);

  const std::size_t capacity_;
  const std::size_t lineCapacity_;
  mutable Mutex mutex_;
  CondVar granted_;
  std::size_t free_ GUARDED_BY(mutex_);
  std::size_t lineFree_ GUARDED_BY(mutex_);           // of lineCapacity_
  std::list<Waiter> growthQueue_ GUARDED_BY(mutex_);  // oldest first
  std::list<Waiter> workQueue_ GUARDED_BY(mutex_);    // oldest first
  std::list<Waiter> lineQueue_ GUARDED_BY(mutex_);    // oldest first
  // Waiters of each queue not yet granted.
  std::size_t growthWaiting_ GUARDED_BY(mutex_) = 0;
  std::size_t workWaiting_ GUARDED_BY(mutex_) = 0;
  std::size_t lineWaiting_ GUARDED_BY(mutex_) = 0;
  // When bytes were last given back: a waiter's idle patience counts from here.
  std::chrono::steady_clock::time_point lastRelease_ GUARDED_BY(mutex_);
};

/// Bytes (and for a line, room of the lines' half) taken from a MemoryBudget; given back when
/// the reservation is destroyed or reset. An empty reservation (no budget, or 0 bytes) gives back
/// nothing. Move-only.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)),
        room_(std::exchange(other.room_, 0)) {}
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { Reset(); }

  std::size_t bytes() const { return bytes_; }
  /// Room of the lines' half held (a line's; 0 for work).
  std::size_t room() const { return room_; }
  /// Gives back every byte beyond `bytes`, and every byte of room beyond it (nothing when it
  /// holds no more than that).
  void ShrinkTo(std::size_t bytes);
  /// Takes over what `more` holds (of the same budget, or empty); `more` becomes empty.
  void Absorb(MemoryReservation&& more);
  /// Gives back everything.
  void Reset() { ShrinkTo(0); }

 private:
  friend class MemoryBudget;
  MemoryReservation(MemoryBudget* budget, std::size_t bytes, std::size_t room)
      : budget_(budget), bytes_(bytes), room_(room) {}

  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t room_ = 0;
};

/// Requests of at most this many bytes are not counted against a budget: their memory (at most
/// this much per connection for its line, and as much for its command's work) is bounded by the
/// number of connections.
inline constexpr std::size_t kSmallRequest = 64 * 1024;

/// How long a line waits for memory before it is refused: on while other lines and commands keep
/// finishing, so that a burst of long lines is taken in turn; 10 s after memory was last given
/// back, or after 2 minutes in all, it gives up. A waiting line holds no more than its small chunks
/// (its bytes wait in the kernel's socket buffer), so it may wait longer than work.
inline constexpr MemoryBudget::Patience kLinePatience{std::chrono::seconds(10),
                                                      std::chrono::seconds(120)};
/// How long command work waits for memory before its command answers "-". Its line's memory is
/// held meanwhile.
inline constexpr MemoryBudget::Patience kWorkPatience{std::chrono::seconds(3),
                                                      std::chrono::seconds(3)};

/// Takes `bytes` for a line or command work from `budget`: an empty reservation when `budget` is
/// null (no bound) or `bytes` is at most kSmallRequest; otherwise as MemoryBudget::Reserve with
/// kLinePatience (Line, Growth) or kWorkPatience (Work, Load), `held` as there. nullopt when the
/// memory cannot be had: the caller refuses the line or the command.
std::optional<MemoryReservation> TakeMemory(MemoryBudget* budget, std::size_t bytes,
                                            MemoryBudget::Kind kind, std::size_t held = 0);

}  // namespace morvalen
