// A wake-up that signal handlers and other threads can raise: the server's "stop" request.
#pragma once

#include "platform/unique_fd.h"

namespace morvalen::platform {

/// An eventfd that stays readable once raised. Raise() is async-signal-safe and may be called
/// from any thread; Wait* may be called from any thread.
class StopEvent {
 public:
  StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  /// Marks the event raised and wakes every poll on descriptor().
  void Raise() const;
  bool IsRaised() const;
  /// Lowers the event again (for events that are raised more than once, such as a hang-up).
  void Clear() const;
  /// Waits at most `milliseconds` (negative: without limit) for the event; true when raised.
  bool WaitFor(int milliseconds) const;
  /// Readable while the event is raised; for poll sets.
  int descriptor() const { return event_.get(); }

 private:
  UniqueFd event_;
};

/// Makes SIGTERM, and SIGINT when `interrupt` is true, raise `event` (which must outlive the
/// process's use of the handlers). Also ignores SIGPIPE for the whole process.
void RaiseOnStopSignals(const StopEvent& event, bool interrupt);

/// Makes SIGHUP raise `event` (which must outlive the process's use of the handler): the
/// administrator's "reopen the log, reload the certificate".
void RaiseOnHangup(const StopEvent& event);

}  // namespace morvalen::platform
