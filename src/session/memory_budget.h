// The server-wide bound on the memory that received lines and command work may hold.
//
// Design: one MemoryBudget holds a count of bytes still to be had. Every large line and every
// large piece of command work takes its bytes as a MemoryReservation before it allocates them and
// gives them back when the reservation ends, on every path (RAII). Requests that do not fit wait,
// bounded by their patience: a waiter gives up once nothing has been given back to the budget for
// a while (the requests ahead of it are stuck, e.g. lines whose clients stopped sending), and in
// any case after a longest wait; while others keep finishing and giving memory back, it waits on,
// so that a burst of large requests is served in turn rather than cut off.
// Waiters are served in two queues, each in arrival order: command work first, then lines.
// Command work is memory that a line already holds put to use: it ends soon and frees both,
// whereas a newly admitted line adds load, so work must not be starved by lines.
// For the same reason lines together may hold at most half of the budget: the other half is kept
// for the work of the commands they carry.
// Within a queue a request is never passed by a later one, so a large request is not starved by a
// stream of small ones either. A request larger than the whole budget fails at once.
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

#include "support/mutex.h"

namespace morvalen {

class MemoryReservation;

class MemoryBudget {
 public:
  /// Which queue a waiting request joins: work is served before lines.
  enum class Kind { Line, Work };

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
  /// the reservation, or nullopt when they could not be had in time, or `bytes` exceeds the
  /// capacity (for a line: half of it).
  std::optional<MemoryReservation> Reserve(std::size_t bytes, Kind kind, Patience patience)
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
  struct Waiter {
    std::size_t bytes;
    bool granted = false;
  };

  void Release(std::size_t bytes, Kind kind) EXCLUDES(mutex_);
  bool FitsLocked(std::size_t bytes, Kind kind) const REQUIRES(mutex_);
  void TakeLocked(std::size_t bytes, Kind kind) REQUIRES(mutex_);
  // Grants the heads of the queues while they fit, work first.
  void GrantWaitersLocked() REQUIRES(mutex_);

  const std::size_t capacity_;
  const std::size_t lineCapacity_;
  mutable Mutex mutex_;
  CondVar granted_;
  std::size_t free_ GUARDED_BY(mutex_);
  std::size_t lineFree_ GUARDED_BY(mutex_);         // of lineCapacity_
  std::list<Waiter> workQueue_ GUARDED_BY(mutex_);  // oldest first
  std::list<Waiter> lineQueue_ GUARDED_BY(mutex_);  // oldest first
  std::size_t workWaiting_ GUARDED_BY(mutex_) = 0;  // waiters of workQueue_ not yet granted
  std::size_t lineWaiting_ GUARDED_BY(mutex_) = 0;  // waiters of lineQueue_ not yet granted
  // When bytes were last given back: a waiter's idle patience counts from here.
  std::chrono::steady_clock::time_point lastRelease_ GUARDED_BY(mutex_);
};

/// Bytes taken from a MemoryBudget; given back when the reservation is destroyed or reset. An
/// empty reservation (no budget, or 0 bytes) gives back nothing. Move-only.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept
      : budget_(other.budget_), bytes_(other.bytes_), kind_(other.kind_) {
    other.budget_ = nullptr;
    other.bytes_ = 0;
  }
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { Reset(); }

  std::size_t bytes() const { return bytes_; }
  /// Gives back everything beyond `bytes` (nothing when it holds no more than that).
  void ShrinkTo(std::size_t bytes);
  /// Gives back everything.
  void Reset() { ShrinkTo(0); }

 private:
  friend class MemoryBudget;
  MemoryReservation(MemoryBudget* budget, std::size_t bytes, MemoryBudget::Kind kind)
      : budget_(budget), bytes_(bytes), kind_(kind) {}

  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
  MemoryBudget::Kind kind_ = MemoryBudget::Kind::Work;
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
/// kLinePatience or kWorkPatience. nullopt when the memory cannot be had: the caller refuses the
/// line or the command.
std::optional<MemoryReservation> TakeMemory(MemoryBudget* budget, std::size_t bytes,
                                            MemoryBudget::Kind kind);

}  // namespace morvalen
