// Test stand-in for libexceptq.so whose installations all answer 7.
#include "diag/exceptq_abi.h"

namespace {
int install_calls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t InstallExceptq(TrapRegistrationRecord*,
                                                                    const char*, const char*) {
  ++install_calls;
  return 7;
}

__attribute__((visibility("default"))) int TestInstallCalls() { return install_calls; }

}  // extern "C"
