// Named events shared with local programs: POSIX named semaphores used with event meaning.
//
// An event is posted or not: a post sets it, a wait that returns resets it. Posting an event that
// is already posted succeeds and changes nothing, so posts do not pile up. A post wakes one
// waiter; programs that need several waiters use one name each.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace morvalen::platform {

/// Posts the existing named event `name` (a POSIX semaphore name: "/" and at most 251 further
/// bytes, none of them "/") unless it is already posted. Never creates one. Returns 0, or an errno
/// value: ENOENT when no event has that name, EACCES when it may not be opened, EINVAL for a bad
/// name or when the event's file is not a regular file of a semaphore's size (anyone may put
/// such a file in its place), EFAULT when the file shrank while it was being posted. A file of
/// any shape or change never ends the process.
int PostNamedEvent(const std::string& name);

enum class EventWaitResult { kPosted, kTimedOut, kFailed };

/// Opens the named event `name`, creating it unposted with mode 0666 less the umask when it does
/// not exist, and waits until it is posted (consuming the post) or `timeout` has passed (none:
/// no limit). A signal that interrupts the wait does not end it. On kFailed, `error` holds the
/// errno value: EINVAL for a bad name or a file that is not a regular file of a semaphore's size,
/// EFAULT when the file shrank during the wait (a SIGBUS in the mapping is caught; a SIGBUS
/// elsewhere goes to the handler that was installed before the first wait). The event is left
/// in place for the next wait.
EventWaitResult WaitForNamedEvent(const std::string& name,
                                  std::optional<std::chrono::milliseconds> timeout, int& error);

}  // namespace morvalen::platform
