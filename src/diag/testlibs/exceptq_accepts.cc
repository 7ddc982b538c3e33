// Test stand-in for libexceptq.so that accepts every installation and counts the calls.
#include <cstring>

#include "diag/exceptq_abi.h"

namespace {
// The counters run on for as long as the library stays loaded, so a test compares the values
// before and after its own calls.
int install_calls = 0;
int uninstall_calls = 0;
// Static storage starts zeroed and the copies below leave the last byte alone, so both texts stay
// terminated even when cut.
char last_options[32];
char last_info[128];
}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t InstallExceptq(TrapRegistrationRecord* record,
                                                                    const char* options,
                                                                    const char* info) {
  ++install_calls;
  std::strncpy(last_options, options, sizeof last_options - 1);
  std::strncpy(last_info, info, sizeof last_info - 1);
  // Any non-null value would do here: it lets a test see that its record was reached, and
  // UninstallExceptq clears it again.
  record->handler = record;
  return 0;
}

__attribute__((visibility("default"))) void UninstallExceptq(TrapRegistrationRecord* record) {
  ++uninstall_calls;
  record->handler = nullptr;
}

__attribute__((visibility("default"))) int TestInstallCalls() { return install_calls; }
__attribute__((visibility("default"))) int TestUninstallCalls() { return uninstall_calls; }
__attribute__((visibility("default"))) const char* TestLastOptions() { return last_options; }
__attribute__((visibility("default"))) const char* TestLastInfo() { return last_info; }

}  // extern "C"
