#include "session/connection.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <thread>

#include "platform/access_log.h"
#include "session/dispatch.h"
#include "session/line_reception.h"
#include "session/session.h"
#include "tasks/task_control.h"

namespace morvalen {
namespace {

constexpr std::string_view kConnectionTaskName = "Morvalen session";
constexpr std::string_view kWatchdogTaskName = "Morvalen timeout";
constexpr char kGreeting[] = {'+', '\r', '\n'};
// How long a new connection waits for room in a full task list: 50 x 2 ms at most. A cancelled
// connection ends within a millisecond unless its host is overloaded.
constexpr int kRoomAttempts = 50;
constexpr std::chrono::milliseconds kRoomPollInterval{2};
// Connections the task list holds (two tasks each, the main task aside), and from how many on
// connections that failed a login are displaced before the list is full.
constexpr std::size_t kMostConnections = (MaxTasks - 1) / 2;
constexpr std::size_t kNearlyFull = kMostConnections - 4;

// Task bodies get a heap-allocated shared_ptr, which they take over.
std::shared_ptr<ConnectionRecord> TakeRecord(void* argument) {
  std::unique_ptr<std::shared_ptr<ConnectionRecord>> owner(
      static_cast<std::shared_ptr<ConnectionRecord>*>(argument));
  return std::move(*owner);
}

void ConnectionTask(void* argument) { ServeConnection(TakeRecord(argument)); }

void IdleWatchdog(void* argument) { WatchConnection(TakeRecord(argument)); }

Clock& ClockOf(const ConnectionSettings& settings) {
  return settings.clock != nullptr ? *settings.clock : SystemClock();
}

bool StartTaskFor(void (*body)(void*), std::string_view name,
                  const std::shared_ptr<ConnectionRecord>& record, bool in_place = false) {
  auto* argument = new std::shared_ptr<ConnectionRecord>(record);
  if (in_place ? StartTaskInPlace(body, kTaskPriority, name, argument)
               : StartTaskWithArgument(body, kTaskPriority, name, argument)) {
    return true;
  }
  delete argument;
  return false;
}

// Starts the connection's task with a place reserved for its watchdog; false (nothing taken)
// when the task list has no room for both.
bool StartConnectionTask(const std::shared_ptr<ConnectionRecord>& record) {
  if (!ReserveTaskPlace()) return false;
  if (StartTaskFor(&ConnectionTask, kConnectionTaskName, record)) return true;
  ReleaseTaskPlace();
  return false;
}

// The command loop; returns when the connection is to end.
void RunCommandLoop(ConnectionRecord& record, Session& session) {
  platform::Channel& channel = *record.socket;
  ConnectionRegistry& registry = *record.settings.registry;
  session.onLoggedIn = [&registry, &channel] { registry.MarkLoggedIn(channel); };
  session.onLoginFailed = [&registry, &channel] { registry.MarkLoginFailed(channel); };
  session.penalties = record.settings.penalties;
  session.throttle = record.settings.throttle;
  session.memory = record.settings.memory;
  session.stall = &record.stall;
  bool closing = channel.Send(kGreeting) == -1;
  // The time-out counts from the greeting; the watchdog starts counting now.
  Clock& clock = ClockOf(record.settings);
  record.lastLineMs.store(clock.NowMs(), std::memory_order_relaxed);
  SignalSemaphore(record.semaphore);
  while (!closing) {
    const std::size_t limit =
        session.state == SessionState::LoggedIn ? record.settings.maxLineLength : kLoginLineLimit;
    ReceivedLine line;
    if (ReceiveLine(channel, limit, line, record.settings.memory, &record.stall) !=
        ReceiveStatus::Line) {
      return;
    }
    record.lastLineMs.store(clock.NowMs(), std::memory_order_relaxed);
    if (!registry.BeginCommand(channel)) return;
    session.ini.SetHeldMemory(line.memory.bytes());
    closing = DispatchCommand(*record.settings.commands, session, line.Text());
    registry.EndCommand(channel);
  }
}

}  // namespace

ConnectionRecord::ConnectionRecord(std::unique_ptr<platform::Channel> channel,
                                   const ConnectionSettings& config)
    : socket(std::move(channel)),
      semaphore(NewSemaphore(0)),
      settings(config),
      stall(ClockOf(config), semaphore) {}

ConnectionRecord::~ConnectionRecord() { DisposeSemaphore(semaphore); }

bool StartConnection(std::unique_ptr<platform::Channel> channel, const ConnectionSettings& settings,
                     SourceConnections::Slot slot) {
  std::shared_ptr<ConnectionRecord> record;
  try {
    record = std::make_shared<ConnectionRecord>(std::move(channel), settings);
  } catch (const std::bad_alloc&) {
    return false;  // the channel was closed with the failed record or is closed here
  }
  record->sourceSlot = std::move(slot);
  // Registered before its task exists, so that a stop that comes meanwhile still reaches it.
  ConnectionRegistry& registry = *settings.registry;
  if (!registry.Add(*record->socket)) return false;
  if (StartConnectionTask(record)) {
    if (registry.Size() >= kNearlyFull) {
      registry.CancelOldestNotLoggedIn(record->socket.get(), /*failed_only=*/true);
    }
    return true;
  }
  // The task list is full: make room by cutting off the oldest connection that has not logged
  // in, and wait (bounded) for its tasks to end, or for those of connections that have just
  // closed and are still finishing.
  registry.CancelOldestNotLoggedIn(record->socket.get());
  for (int attempt = 0; attempt < kRoomAttempts; ++attempt) {
    std::this_thread::sleep_for(kRoomPollInterval);
    if (StartConnectionTask(record)) return true;
  }
  registry.Remove(*record->socket);
  return false;
}

void ServeConnection(const std::shared_ptr<ConnectionRecord>& record) {
  platform::Channel& channel = *record->socket;
  record->active = true;
  record->timedOut = false;
  // The watchdog's place: used by the watchdog, or held until the connection ends, so that a
  // connection always counts for two tasks.
  bool place_held = true;
  try {
    Session session(channel, *record->settings.context);
    place_held = !StartTaskFor(&IdleWatchdog, kWatchdogTaskName, record, true);
    // A connection without its watchdog would never time out: it is closed at once.
    if (!place_held) RunCommandLoop(*record, session);
    platform::EndConnectionLog(platform::AddressOf(channel.Peer().peer), session.logBound);
  } catch (...) {
    // The fault guard: whatever went wrong inside this connection ends it alone.
  }
  if (place_held) ReleaseTaskPlace();
  record->settings.registry->Remove(channel);
  {
    const MutexLock guard(record->lock);
    record->active = false;
    record->socket.reset();
  }
  record->sourceSlot.Release();
  SignalSemaphore(record->semaphore);  // wake the watchdog so that it ends now
}

void WatchConnection(const std::shared_ptr<ConnectionRecord>& record) {
  const bool idle_limit = record->settings.idleTimeoutMs != 0xFFFFFFFFu;
  const std::int64_t timeout = record->settings.idleTimeoutMs;
  Clock& clock = ClockOf(record->settings);
  // The timed wait takes a signed limit: longer time-outs are waited in pieces.
  constexpr std::int64_t kLongestPiece = std::numeric_limits<std::int32_t>::max();
  // Nothing is counted before the greeting is out (or the connection has ended without one).
  WaitOnSemaphore(record->semaphore);
  if (!record->active) return;
  for (;;) {
    // What is left of the time-out counted from the last line; a line that came during the
    // last wait moves the end of the time-out on. A stalled transfer may end it sooner.
    std::int64_t deadline = idle_limit
                                ? record->lastLineMs.load(std::memory_order_relaxed) + timeout
                                : std::numeric_limits<std::int64_t>::max();
    if (const std::optional<std::int64_t> stall = record->stall.Deadline()) {
      deadline = std::min(deadline, *stall);
    }
    const std::int64_t now = clock.NowMs();
    if (deadline <= now) break;
    const std::int64_t remaining = deadline - now;
    const std::int64_t piece = std::min(remaining, kLongestPiece);
    const bool timed_out = clock.WaitTimed(record->semaphore, static_cast<std::int32_t>(piece));
    record->timedOut = timed_out;
    if (!record->active) return;  // the connection has ended: its signal woke us
  }
  const MutexLock guard(record->lock);
  if (record->active) record->socket->Cancel();
}

}  // namespace morvalen
