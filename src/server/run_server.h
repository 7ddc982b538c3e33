// Serving clients: the stand-alone listener and the inetd mode.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/tcp_listener.h"
#include "platform/tls_channel.h"
#include "session/connection.h"

namespace morvalen {

/// What RunServer needs besides the connections' settings.
struct ServerOptions {
  bool consoleOutput = true;  ///< write the start-up messages (not when detached)
  bool closeDownHint = true;  ///< write the Ctrl/C hint (not when the console is the journal)
  std::uint16_t serverPort = 3560;
  bool plainListener = true;  ///< listen on serverPort
  std::uint16_t tlsPort = 0;  ///< 0: no TLS listener
  /// The certificate and key of the TLS listener, loaded; their files, for SIGHUP's reload.
  std::shared_ptr<const platform::TlsServerContext> tls;
  std::string tlsCertificate;
  std::string tlsKey;
  std::vector<platform::ListenAddress> listenAddresses;  ///< empty: "::"
  int listenBacklog = 128;
  bool inetd = false;
  int inetdSocket = -1;  ///< inetd mode: the connected socket, already moved above 0-2
  std::uint32_t inetdSocketNumber = 0;  ///< inetd mode: the socket number as given
  bool passwordEmpty = false;           ///< say that logins are accepted from this machine only
  std::string settingsWarning;          ///< a line to write after the start-up lines (empty: none)
};

/// Process exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotServe = 1;  ///< "No network.", "Cannot bind to server port."
inline constexpr int kExitBadSetting = 2;

/// Serves until the work is done and returns the exit status: in stand-alone mode, listens and
/// starts a connection task per client until Ctrl/C (when attached) or SIGTERM, then lets running
/// commands finish (a few seconds at most); in inetd mode, serves the one connection until it
/// ends or SIGTERM comes. SIGHUP reopens the access log file and reloads the TLS certificate
/// and key (a failed reload keeps the old ones). Console messages go to `console` when
/// options.consoleOutput; a failure to serve also writes one line with its reason to `errors`.
int RunServer(const ServerOptions& options, const ConnectionSettings& settings,
              std::ostream& console, std::ostream& errors);

/// A start-up failure: `message` on the console (when there is one), and `message` with
/// ": " and `reason` (when not empty) as one line on `errors`.
void ReportStartFailure(const ServerOptions& options, std::ostream& console, std::ostream& errors,
                        std::string_view message, std::string_view reason);

}  // namespace morvalen
