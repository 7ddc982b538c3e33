// How the process runs: on a screen of its own, beside one, or detached.
#pragma once

namespace morvalen::platform {

/// The process types the threads and diagnostics code distinguishes.
enum class ProcessType : int {
  kFullScreen = 0,  // standard output is a terminal
  kWindowed = 2,    // attached, standard output is not a terminal (a file, a pipe, the journal)
  kDetached = 4,  // no console: standard output is closed or /dev/null, or, in inetd mode, a socket
};

/// Classifies the process from its standard output. In inetd mode a socket on standard output
/// (the client's connection) also counts as detached.
ProcessType DetectProcessType(bool inetd_mode);

/// Fixes the process type and mode for the rest of the process. Start-up calls it once, before
/// any module initialisation reads the type; tests may call it at the start of a test process.
void SetProcessType(ProcessType type, bool inetd_mode);

/// The type fixed by SetProcessType, else DetectProcessType(false) (fixed on first call).
ProcessType CurrentProcessType();

/// The mode given to SetProcessType (false when it was never called).
bool InetdMode();

}  // namespace morvalen::platform
