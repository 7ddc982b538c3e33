// Fatal fault reports: one line on the screen, then the process stops with exit status 3.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/program_version.h"

namespace morvalen {

/// Which kind of platform semaphore a wait or a fault report concerns. Values of 2 or more are
/// reported as "Unknown".
enum class SystemSemaphoreKind : std::uint32_t {
  Mutex = 0,
  Event = 1,
};

/// Exit status of every fault stop.
inline constexpr int kFaultExitStatus = 3;

/// Once-only initialisation: the screen. The reporters below initialise on first use.
void InitFaultReporting();

/// Writes "<kind> semaphore error <code>" ("Mutex", "Event" or "Unknown"; the code in decimal)
/// as one screen line under the screen lock, then ends the process with _exit(3) from the calling
/// thread, whatever locks it holds. Does not return.
[[noreturn]] void ReportSemaphoreFault(SystemSemaphoreKind kind, std::uint32_t code);

/// Writes `text` as one screen line under the screen lock, then ends the process with _exit(3).
/// Does not return.
[[noreturn]] void HaltWithMessage(std::string_view text);

}  // namespace morvalen
