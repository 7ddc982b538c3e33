// One client connection: its task, its line loop and its idle watchdog.
//
// Design: a connection is served by a task of its own ("Morvalen session"), which owns the
// channel and the Session. A second task, the idle watchdog ("Morvalen timeout"), waits on the
// record's semaphore for one time-out. The connection task does not wake it for each line: it
// only stores the line's arrival time in `lastLineMs`. When the watchdog's wait runs out it looks
// at that time: if a line came meanwhile it waits again for what is left of the time-out counted
// from that line, otherwise it cancels the channel, which ends the pending receive. So the
// cut-off comes one time-out after the last line, and a busy connection costs one atomic store
// per line instead of a task switch. Both tasks share the ConnectionRecord through a shared_ptr,
// so whichever ends last releases it.
//
// Every connection takes two places in the task list: its own task's and one for its watchdog,
// reserved before its task starts, so that a connection is never served without its watchdog
// (and never more than (MaxTasks - 1) / 2 at once). The watchdog starts before the greeting and
// waits for the semaphore's first signal, given once the greeting is out, before it counts the
// time-out: even a time-out of 0 cuts the connection only after its greeting.
//
// Lock order: ConnectionRecord::lock is a leaf. The watchdog holds it while it tests `active` and
// cancels the channel; the connection task holds it while it clears `active` and closes the
// channel, so a cancel never reaches a closed (and possibly reused) descriptor. When the
// connection ends, the connection task signals the semaphore once more: the watchdog wakes, sees
// `active` false and ends at once instead of holding a task slot until its wait runs out.
//
// The watchdog also ends a connection whose large transfer stands still on the client's side (a
// long line that stops arriving, a long reply that is not read; see session/stall_watch.h): it
// runs for every connection, also when there is no idle time-out, and waits for whichever comes
// first. Arming the watch after it was disarmed wakes it, so that it counts from then on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/channel.h"
#include "session/command_context.h"
#include "session/command_table.h"
#include "session/connection_registry.h"
#include "session/login_penalties.h"
#include "session/login_throttle.h"
#include "session/source_connections.h"
#include "session/stall_watch.h"
#include "support/mutex.h"
#include "tasks/clock.h"
#include "tasks/memory_budget.h"
#include "tasks/semaphore.h"

namespace morvalen {

/// What every connection of a server shares. Must outlive every connection.
struct ConnectionSettings {
  const CommandTable* commands = nullptr;
  const CommandContext* context = nullptr;  ///< what the commands work on; required
  ConnectionRegistry* registry = nullptr;
  std::uint32_t idleTimeoutMs = 0xFFFFFFFFu;  ///< all ones: no idle time-out
  std::uint32_t maxLineLength = 16777216;     ///< line limit after login, line end included
  LoginPenalties* penalties = nullptr;        ///< failed-login penalties; none: no penalties
  /// Live connections per source, for the stand-alone listener's cap; none: no cap.
  SourceConnections* perSource = nullptr;
  LoginThrottle* throttle = nullptr;  ///< shared login limits; none: no limits
  MemoryBudget* memory = nullptr;     ///< bound of lines and command work; null: none
  Clock* clock = nullptr;             ///< times lines and the idle time-out; null: SystemClock()
};

/// Shared by a connection task and its watchdog.
struct ConnectionRecord {
  ConnectionRecord(std::unique_ptr<platform::Channel> channel, const ConnectionSettings& config);
  ~ConnectionRecord();
  ConnectionRecord(const ConnectionRecord&) = delete;
  ConnectionRecord& operator=(const ConnectionRecord&) = delete;

  Mutex lock;  ///< guards closing `socket` against a cancel
  /// Reset (closed) under `lock`. Read without it by the connection task, the only writer;
  /// the watchdog reads it under `lock` only.
  std::unique_ptr<platform::Channel> socket;
  Semaphore semaphore;  ///< signalled when the greeting is out, and when the connection ends
  std::atomic<std::int64_t> lastLineMs{0};  ///< the settings' clock's time of the last line
  std::atomic<bool> active{false};          ///< true while the connection task serves
  std::atomic<bool> timedOut{false};        ///< result of the watchdog's last wait
  /// The connection's place in its source's count; released by the connection task once the
  /// socket is closed.
  SourceConnections::Slot sourceSlot;
  const ConnectionSettings settings;
  StallWatch stall;  ///< armed by the connection task, watched by the watchdog
};

/// Registers `channel` with the settings' registry and starts the task that serves it, with a
/// place for its watchdog. When the task list is full, cancels a connection that has not logged
/// in (if any; see ConnectionRegistry::CancelOldestNotLoggedIn) and waits at most about 100 ms
/// for room; when it is nearly full, cancels one that has failed a login (if any), so that
/// guessers make room before newcomers need it. Returns false when the server is
/// stopping or no task could be started: the channel is then closed at once. `slot` (the
/// connection's place among its source's connections) is held until the channel is closed.
bool StartConnection(std::unique_ptr<platform::Channel> channel, const ConnectionSettings& settings,
                     SourceConnections::Slot slot = {});

/// The whole life of a registered connection, in the calling task: greeting, line loop, dispatch,
/// close. Owns the watchdog place that StartConnection reserved: starts the idle watchdog in it
/// when there is a time-out (the connection is closed at once, without a greeting, when it
/// cannot start), and otherwise gives the place back at the end. Never throws: a fault inside a
/// command (a failed allocation, an internal limit) ends this connection only. Returns when the
/// connection is closed.
void ServeConnection(const std::shared_ptr<ConnectionRecord>& record);

/// The watchdog's body, in the calling task: returns when the connection has ended, after
/// cancelling the channel if the connection was idle for the whole time-out, or its stall watch
/// ran out.
void WatchConnection(const std::shared_ptr<ConnectionRecord>& record);

}  // namespace morvalen
