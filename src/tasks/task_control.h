// Tasks: named threads in one process-wide list, each with a private wake-up event.
//
// Design: every live task has a TaskRecord in a singly linked list, newest first, guarded by the
// task-list lock, a recursive Lock (WakeTask takes it twice). The lock guards the list, the live
// count and the filling-in of a record by its new thread; another task touches a record only
// while holding it, and a task reads its own record without it (only the task itself removes its
// record). Wake-up events are posted, reset and closed under the lock, so a task cannot free its
// record while another posts to it. Lock order: a semaphore's access lock may be held when the
// task-list lock is taken (a signal wakes its waiter under the access lock), never the reverse;
// the screen lock comes last of all. A task ends by unwinding to its entry (EndTask throws a
// private exception that only the entry catches), so the destructors of the body's frames run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvalen {

/// The platform thread id of a task: never 0, and the only identity a task has.
using TaskId = std::uint32_t;

/// A task body without and with an argument. A body ends its task by returning or by EndTask.
/// An exception other than EndTask's own must not leave a body (the process would terminate);
/// a body that catches everything must rethrow what it does not know, so that EndTask works.
using TaskBody = void (*)();
using TaskBodyWithArgument = void (*)(void* argument);

/// At most this many tasks are live at once, the main task included.
inline constexpr std::uint32_t MaxTasks = 256;
/// Stack size of every task's thread, in bytes.
inline constexpr std::size_t TaskStackSize = 262144;
/// The priority every task of the server is started with.
inline constexpr int kTaskPriority = 3;
/// A task name has at most this many characters (longer names are cut); the thread shows the
/// first 15 of them.
inline constexpr std::size_t kTaskNameSize = 16;

/// Once-only initialisation: the screen, the trap hook and fault reporting, then registers the
/// calling thread as the task "*MAIN*" (without a trap handler). Call it from the main thread at
/// start-up; every function below initialises on first use, registering its caller as "*MAIN*".
void InitTaskControl();

/// Starts a task that runs body() (StartTask) or body(argument) (StartTaskWithArgument) on a
/// new thread named `name`, with a stack of TaskStackSize bytes and the trap handler installed.
/// `priority` is accepted for the record and not otherwise used. Returns false, changing nothing,
/// when MaxTasks tasks are live or no thread (or memory) could be had. Any thread may call.
bool StartTask(TaskBody body, int priority, std::string_view name);
bool StartTaskWithArgument(TaskBodyWithArgument body, int priority, std::string_view name,
                           void* argument);

/// Takes one place in the task list for a task that the caller starts later with
/// StartTaskInPlace, so that the later start cannot be refused for want of room (a reserved place
/// counts as a live task). False when MaxTasks tasks are live or placed. Any thread may call.
bool ReserveTaskPlace();
/// Gives back a place taken with ReserveTaskPlace that will not be used.
void ReleaseTaskPlace();
/// Like StartTaskWithArgument, in a place taken with ReserveTaskPlace: on success the task owns
/// the place (its end frees it); on failure (no thread or memory) the place stays reserved.
bool StartTaskInPlace(TaskBodyWithArgument body, int priority, std::string_view name,
                      void* argument);

/// Ends the calling task: removes its trap handler and its record, closes its wake-up event,
/// lowers the live count by one, then unwinds the task's stack to its entry, which ends the
/// thread. Never returns. Called twice by one task (a body that swallowed the first unwinding),
/// the count still drops once. A thread not started by StartTask ends through pthread_exit.
[[noreturn]] void EndTask();

/// The calling thread's TaskId (also for threads that are not tasks).
TaskId CurrentTaskId();

/// Suspends the calling task (`id` must be its own id) until WakeTask(id) or until `limit_ms`
/// ran out (IndefiniteWait: no limit). Returns true when the limit ran out first. A wake given
/// while the task was not suspended ends its next suspension at once; any number of wakes before
/// one suspension end that one only. A thread that is not a task is ended instead.
bool SuspendCaller(TaskId id, std::uint32_t limit_ms);

/// Posts the wake-up of the task `id`. False (and nothing posted) when no live task has that id
/// (0 included). A task blocked in a semaphore wait stays blocked: wake it through the semaphore.
bool WakeTask(TaskId id);

/// The number of live tasks, the main task included.
std::uint32_t LiveTaskCount();

/// Process-type flags read at initialisation: full screen (standard output a terminal), and
/// attached (not detached).
bool RunsFullScreen();
bool RunsAttached();

}  // namespace morvalen
