// The interface between the server and the trap-report library libexceptq.so.
#pragma once

#include <cstdint>

extern "C" {

/// A thread's registration with the trap reporter. The caller provides it zeroed and keeps it
/// alive (and unmoved) until it is removed; the library fills it in: `previous` links the
/// thread's earlier registration, `handler` is non-null while the registration is in force.
struct TrapRegistrationRecord {
  TrapRegistrationRecord* previous;
  void* handler;
};

/// "InstallExceptq": registers the calling thread with `record`. `options` and `info` are
/// NUL-terminated texts (the option text "I" and the program's name and version). Returns 0 when
/// the thread is registered, any other value when not.
using InstallExceptqEntry = std::uint32_t (*)(TrapRegistrationRecord* record, const char* options,
                                              const char* info);

/// "UninstallExceptq": ends the registration made with `record` (the stand-in of unsetting an
/// exception handler). A record that is not registered is left alone.
using UninstallExceptqEntry = void (*)(TrapRegistrationRecord* record);

}  // extern "C"

namespace morvalen {

inline constexpr char kTrapLibraryName[] = "libexceptq.so";
inline constexpr char kInstallExceptqName[] = "InstallExceptq";
inline constexpr char kUninstallExceptqName[] = "UninstallExceptq";
/// The report file, in the current directory.
inline constexpr char kTrapReportFileName[] = "Morvalen.trp";

}  // namespace morvalen
