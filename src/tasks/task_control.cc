#include "tasks/task_control.h"

#include <cstring>
#include <mutex>
#include <new>

#include "diag/screen.h"
#include "diag/trap_hook.h"
#include "platform/process_type.h"
#include "platform/sync_services.h"
#include "platform/thread.h"
#include "tasks/fault.h"
#include "tasks/lock.h"
#include "tasks/task_control_internal.h"

namespace morvalen {
namespace {

using platform::Sync;

struct TaskRecord {
  TaskRecord* next = nullptr;
  TrapRegistrationRecord* trapRecord = nullptr;  // a local of RunTask, on the task's own stack
  bool trapInstalled = false;
  char name[kTaskNameSize] = {};  // no terminator when all 16 are used
  TaskId threadId = 0;            // 0 until the task's thread has filled it in
  SystemSemaphoreHandle wakeEvent = 0;
};

struct StartRecord {
  bool hasArgument;
  TaskBody body;
  TaskBodyWithArgument bodyWithArgument;
  void* argument;
  TaskRecord* record;
};

struct TaskList {
  Lock lock;
  TaskRecord* head GUARDED_BY(lock) = nullptr;
  std::uint32_t liveCount GUARDED_BY(lock) = 0;
  bool fullScreen = false;
  bool attached = true;
};

// Thrown by EndTask, caught only by RunTask: unwinding ends the task's thread.
struct TaskEndUnwind {};

std::once_flag task_control_once;
TaskList* task_list = nullptr;  // process lifetime

thread_local bool in_task_entry = false;  // the thread runs in RunTask's try block
thread_local bool task_ended = false;     // EndTask has removed the thread's record

TaskList& Tasks() {
  InitTaskControl();
  return *task_list;
}

// Creates an event with the given fault kind on failure.
SystemSemaphoreHandle NewWakeEvent() {
  SystemSemaphoreHandle event = 0;
  const std::uint32_t answer = Sync().CreateEventSem(&event);
  if (answer != platform::kNoError) ReportSemaphoreFault(SystemSemaphoreKind::Event, answer);
  return event;
}

// Allocates a record named `name` and links it at the head. Null when memory is short.
TaskRecord* NewTaskRecord(TaskList& list, std::string_view name) {
  auto* record = new (std::nothrow) TaskRecord;
  if (record == nullptr) return nullptr;
  std::memcpy(record->name, name.data(), std::min(name.size(), kTaskNameSize));
  LockGuard guard(list.lock);
  record->next = list.head;
  list.head = record;
  return record;
}

// Unlinks `record`.
void Unlink(TaskList& list, TaskRecord* record) REQUIRES(list.lock) {
  for (TaskRecord** link = &list.head; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      return;
    }
  }
}

TaskRecord* FindTaskRecord(TaskList& list, TaskId id) {
  if (id == 0) return nullptr;  // records of tasks not yet running carry 0
  LockGuard guard(list.lock);   // nested when the caller holds it already
  for (TaskRecord* record = list.head; record != nullptr; record = record->next) {
    if (record->threadId == id) return record;
  }
  return nullptr;
}

void RegisterMainTask(TaskList& list) {
  TaskRecord* record = NewTaskRecord(list, "*MAIN*");
  if (record == nullptr) throw std::bad_alloc();  // at start-up: nothing can run without it
  LockGuard guard(list.lock);
  record->threadId = CurrentTaskId();
  record->wakeEvent = NewWakeEvent();
  ++list.liveCount;
}

void RunTask(void* start_pointer) {
  const StartRecord start = *static_cast<StartRecord*>(start_pointer);
  delete static_cast<StartRecord*>(start_pointer);
  TaskRecord* const record = start.record;
  platform::NameCurrentThread(std::string_view(record->name, strnlen(record->name, kTaskNameSize)));

  TrapRegistrationRecord trap_record{};
  TaskList& list = *task_list;
  {
    LockGuard guard(list.lock);
    record->threadId = CurrentTaskId();
    record->wakeEvent = NewWakeEvent();
    record->trapInstalled = InstallTrapHandler(trap_record);
    record->trapRecord = &trap_record;
  }
  in_task_entry = true;
  try {
    if (start.hasArgument) {
      start.bodyWithArgument(start.argument);
    } else {
      start.body();
    }
    EndTask();
  } catch (const TaskEndUnwind&) {
    // The task has ended: its record is gone and the count is down. The thread ends here.
  }
}

// Counts one more live task unless MaxTasks are live already.
bool AdmitTask(TaskList& list) {
  LockGuard guard(list.lock);
  if (list.liveCount >= MaxTasks) return false;
  ++list.liveCount;  // admitted: counted before the thread exists
  return true;
}

// `admitted`: the caller holds a place counted by AdmitTask, which stays taken on failure.
bool StartTaskRecord(bool has_argument, TaskBody body, TaskBodyWithArgument body_with_argument,
                     std::string_view name, void* argument, bool admitted = false) {
  TaskList& list = Tasks();
  if (!admitted && !AdmitTask(list)) return false;
  TaskRecord* record = NewTaskRecord(list, name);
  auto* start = record == nullptr
                    ? nullptr
                    : new (std::nothrow)
                          StartRecord{has_argument, body, body_with_argument, argument, record};
  if (start != nullptr && platform::StartDetachedThread(RunTask, start, TaskStackSize) == 0) {
    return true;
  }
  // No memory or no thread: take the admission back, so that the slot is not lost.
  delete start;
  LockGuard guard(list.lock);
  if (record != nullptr) {
    Unlink(list, record);
    delete record;
  }
  if (!admitted) --list.liveCount;
  return false;
}

}  // namespace

void InitTaskControl() {
  std::call_once(task_control_once, [] {
    InitScreen();
    InitTrapHook();
    InitFaultReporting();
    auto* list = new TaskList;
    const platform::ProcessType type = platform::CurrentProcessType();
    list->fullScreen = type == platform::ProcessType::kFullScreen;
    list->attached = type != platform::ProcessType::kDetached;
    task_list = list;
    RegisterMainTask(*list);
  });
}

bool StartTask(TaskBody body, int /*priority*/, std::string_view name) {
  return StartTaskRecord(false, body, internal::GuardBodyWithArgument, name, nullptr);
}

bool StartTaskWithArgument(TaskBodyWithArgument body, int /*priority*/, std::string_view name,
                           void* argument) {
  return StartTaskRecord(true, internal::GuardBody, body, name, argument);
}

bool ReserveTaskPlace() { return AdmitTask(Tasks()); }

void ReleaseTaskPlace() {
  TaskList& list = Tasks();
  LockGuard guard(list.lock);
  --list.liveCount;
}

bool StartTaskInPlace(TaskBodyWithArgument body, int /*priority*/, std::string_view name,
                      void* argument) {
  return StartTaskRecord(true, internal::GuardBody, body, name, argument, true);
}

void EndTask() {
  if (!task_ended) {
    task_ended = true;
    const TaskId id = CurrentTaskId();
    TaskList& list = Tasks();
    LockGuard guard(list.lock);
    TaskRecord* record = FindTaskRecord(list, id);
    if (record != nullptr) {
      if (record->trapInstalled) RemoveTrapHandler(*record->trapRecord);
      Unlink(list, record);
      const std::uint32_t reset = Sync().ResetEventSem(record->wakeEvent);
      if (reset != platform::kNoError && reset != platform::kErrorAlreadyReset) {
        ReportSemaphoreFault(SystemSemaphoreKind::Event, reset);
      }
      std::uint32_t close = Sync().CloseEventSem(record->wakeEvent);
      if (close == platform::kErrorSemBusy) close = Sync().CloseEventSem(record->wakeEvent);
      if (close != platform::kNoError) ReportSemaphoreFault(SystemSemaphoreKind::Event, close);
      delete record;
    }
    --list.liveCount;
  }
  if (in_task_entry) throw TaskEndUnwind{};
  platform::ExitCurrentThread();
}

TaskId CurrentTaskId() { return platform::CurrentThreadId(); }

bool SuspendCaller(TaskId id, std::uint32_t limit_ms) {
  TaskRecord* record = FindTaskRecord(Tasks(), id);
  if (record == nullptr) platform::ExitCurrentThread();  // not a task
  return WaitSystemSemaphore(SystemSemaphoreKind::Event, record->wakeEvent, limit_ms);
}

bool WakeTask(TaskId id) {
  TaskList& list = Tasks();
  LockGuard guard(list.lock);  // held across the post: the task cannot free its record meanwhile
  TaskRecord* record = FindTaskRecord(list, id);
  if (record == nullptr) return false;
  const std::uint32_t answer = Sync().PostEventSem(record->wakeEvent);
  if (answer != platform::kNoError && answer != platform::kErrorAlreadyPosted) {
    ReportSemaphoreFault(SystemSemaphoreKind::Event, answer);
  }
  return true;
}

std::uint32_t LiveTaskCount() {
  TaskList& list = Tasks();
  LockGuard guard(list.lock);
  return list.liveCount;
}

bool RunsFullScreen() { return Tasks().fullScreen; }

bool RunsAttached() { return Tasks().attached; }

namespace internal {

void DiscardPendingWake() {
  TaskRecord* record = FindTaskRecord(Tasks(), CurrentTaskId());
  if (record == nullptr) return;
  const std::uint32_t answer = Sync().ResetEventSem(record->wakeEvent);
  if (answer != platform::kNoError && answer != platform::kErrorAlreadyReset) {
    ReportSemaphoreFault(SystemSemaphoreKind::Event, answer);
  }
}

void GuardBody() { HaltWithMessage("Dummy0 entered"); }

void GuardBodyWithArgument(void*) { HaltWithMessage("Dummy1 entered"); }

}  // namespace internal
}  // namespace morvalen
