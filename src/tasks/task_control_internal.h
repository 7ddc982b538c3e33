// Internal to the threads subsystem and its tests.
#pragma once

namespace morvalen::internal {

/// Resets the calling task's wake-up event, discarding a wake-up that no suspension consumed
/// (answers 0 and 300 are accepted; any other stops the process). Does nothing for a thread that
/// is not a task.
void DiscardPendingWake();

/// The bodies placed in the unused slot of a task's start record; reaching one is a fault:
/// "Dummy0 entered" and "Dummy1 entered", exit status 3.
[[noreturn]] void GuardBody();
[[noreturn]] void GuardBodyWithArgument(void* argument);

}  // namespace morvalen::internal
