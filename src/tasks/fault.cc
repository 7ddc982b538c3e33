/*
 * Writes a fault as one screen line, holding the screen lock from first character to line end,
 * then exits the process.
 */
#include "tasks/fault.h"

#include "diag/screen.h"
#include "platform/thread.h"

namespace morvalen {
namespace {

// Recursion puts the higher digits out first: 105 writes 1, 0, 5. A zero still gives one digit.
void WriteFaultNumber(std::uint32_t n) {
  if (n > 9) WriteFaultNumber(n / 10);
  ScreenWriteChar(static_cast<char>('0' + n % 10));
}

}  // namespace

void InitFaultReporting() { InitScreen(); }

void ReportSemaphoreFault(SystemSemaphoreKind kind, std::uint32_t code) {
  LockScreen();
  switch (kind) {
    case SystemSemaphoreKind::Mutex:
      ScreenWriteText("Mutex");
      break;
    case SystemSemaphoreKind::Event:
      ScreenWriteText("Event");
      break;
    // Reached by values cast into the enum from outside its two names.
    default:
      ScreenWriteText("Unknown");
      break;
  }
  ScreenWriteText(" semaphore error ");
  WriteFaultNumber(code);
  ScreenNewLine();
  UnlockScreen();
  platform::ExitProcess(kFaultExitStatus);
}

void HaltWithMessage(std::string_view text) {
  LockScreen();
  ScreenWriteText(text);
  ScreenNewLine();
  UnlockScreen();
  platform::ExitProcess(kFaultExitStatus);
}

}  // namespace morvalen
