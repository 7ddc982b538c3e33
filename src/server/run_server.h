// Serving clients: the stand-alone listener and the inetd mode.
#pragma once

#include <cstdint>
#include <ostream>

#include "session/connection.h"

namespace morvalen {

/// What RunServer needs besides the connections' settings.
struct ServerOptions {
  bool consoleOutput = true;  ///< write the start-up messages (not when detached)
  std::uint16_t serverPort = 3560;
  int listenBacklog = 128;
  bool inetd = false;
  int inetdSocket = -1;  ///< inetd mode: the connected socket, already moved above 0-2
  std::uint32_t inetdSocketNumber = 0;  ///< inetd mode: the socket number as given
  bool passwordEmpty = false;  ///< say that logins are accepted from this machine only
};

/// Process exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotServe = 1;  ///< "No network.", "Cannot bind to server port."
inline constexpr int kExitBadSetting = 2;

/// Serves until the work is done and returns the exit status: in stand-alone mode, listens and
/// starts a connection task per client until Ctrl/C (when attached) or SIGTERM, then lets running
/// commands finish (a few seconds at most); in inetd mode, serves the one connection until it
/// ends or SIGTERM comes. Console messages go to `console` when options.consoleOutput.
int RunServer(const ServerOptions& options, const ConnectionSettings& settings,
              std::ostream& console);

}  // namespace morvalen
