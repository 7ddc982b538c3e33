#include "server/run_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/access_log.h"
#include "platform/host_address.h"
#include "platform/process_streams.h"
#include "platform/socket_channel.h"
#include "platform/stop_event.h"
#include "server/console.h"
#include "session/connection_admission.h"
#include "session/local_peer.h"

namespace morvalen {
namespace {

// How long a stop waits for commands that are running.
constexpr std::chrono::seconds kStopGrace{5};

// The longest a TLS handshake may take, the wait for its first byte included, whatever the
// idle time-out: a handshake holds a connection slot before any line could count as activity.
constexpr std::chrono::milliseconds kLongestHandshake{30'000};

std::chrono::milliseconds HandshakeLimit(std::uint32_t idle_timeout_ms) {
  return std::min(std::chrono::milliseconds(idle_timeout_ms), kLongestHandshake);
}

// Listener tags.
constexpr int kPlainListener = 0;
constexpr int kTlsListener = 1;

// SIGHUP: the log file after a rotation, the certificate after a renewal. A failure keeps what
// is in use and says why, once, on standard error.
void Reload(const ServerOptions& options, std::shared_ptr<const platform::TlsServerContext>& tls,
            std::ostream& errors) {
  std::string error;
  if (!platform::ReopenAccessLog(error)) {
    errors << error << "; still writing to the old file" << std::endl;
  }
  if (!tls) return;
  auto renewed = platform::TlsServerContext::Load(options.tlsCertificate, options.tlsKey, error);
  if (renewed) {
    tls = std::move(renewed);
  } else {
    errors << "Cannot reload the TLS certificate and key: " << error << "; keeping the old ones"
           << std::endl;
  }
}

int ServeInetdConnection(const ServerOptions& options, const ConnectionSettings& settings,
                         std::ostream& console, std::ostream& errors,
                         const platform::StopEvent& stop, const platform::StopEvent& hangup) {
  if (options.consoleOutput) {
    console << kInetdStartMessage;
    WriteNumber(console, options.inetdSocketNumber);
    console << '\n';
    if (options.passwordEmpty) console << kEmptyPasswordMessage << '\n';
    if (!options.settingsWarning.empty()) console << options.settingsWarning << '\n';
    console << std::flush;
  }
  auto channel = std::make_unique<platform::SocketChannel>(
      platform::UniqueFd(options.inetdSocket),
      platform::SocketChannel::FirstBytes::kRefuseTlsHandshake);
  if (!StartConnection(std::move(channel), settings)) return kExitCannotServe;
  // The process lives as long as its one connection; a stop ends the connection.
  std::shared_ptr<const platform::TlsServerContext> no_tls;
  while (!settings.registry->WaitUntilEmpty(std::chrono::milliseconds(100))) {
    if (hangup.IsRaised()) {
      hangup.Clear();
      Reload(options, no_tls, errors);
    }
    if (stop.IsRaised()) {
      settings.registry->Stop();
      settings.registry->WaitUntilEmpty(kStopGrace);
      break;
    }
  }
  return kExitOk;
}

// Opens every listening socket; false after reporting why one could not be opened.
bool OpenListeners(const ServerOptions& options, platform::TcpListener& listener,
                   std::ostream& console, std::ostream& errors) {
  std::vector<platform::ListenAddress> addresses = options.listenAddresses;
  if (addresses.empty()) addresses = *platform::ParseListenAddresses("::");
  struct Port {
    bool on;
    std::uint16_t number;
    int tag;
  };
  const Port ports[] = {{options.plainListener, options.serverPort, kPlainListener},
                        {options.tlsPort != 0, options.tlsPort, kTlsListener}};
  for (const Port& port : ports) {
    if (!port.on) continue;
    for (const platform::ListenAddress& address : addresses) {
      using Failure = platform::TcpListener::Failure;
      const Failure failure = listener.Add(address, port.number, options.listenBacklog, port.tag);
      if (failure == Failure::kNone) continue;
      const std::string reason = std::strerror(errno);
      ReportStartFailure(options, console, errors,
                         failure == Failure::kNoSocket ? kNoNetworkMessage : kCannotBindMessage,
                         reason);
      return false;
    }
  }
  return true;
}

int Listen(const ServerOptions& options, const ConnectionSettings& settings, std::ostream& console,
           std::ostream& errors, const platform::StopEvent& stop,
           const platform::StopEvent& hangup) {
  if (options.consoleOutput) WriteBanner(console, platform::HostIdentifier());
  platform::TcpListener listener;
  // Bound before anything says "starting": a port in use gives no line that it contradicts.
  if (!OpenListeners(options, listener, console, errors)) return kExitCannotServe;
  if (options.consoleOutput) {
    console << kStartingOnPortMessage;
    WriteNumber(console, options.plainListener ? options.serverPort : options.tlsPort);
    console << kSocketMessage;
    WriteNumber(console, static_cast<std::uint32_t>(listener.FirstDescriptor()));
    console << '\n';
    if (options.plainListener && options.tlsPort != 0) {
      console << kTlsPortMessage;
      WriteNumber(console, options.tlsPort);
      console << '\n';
    }
    if (options.closeDownHint) console << kCloseDownMessage << '\n';
    if (options.passwordEmpty) console << kEmptyPasswordMessage << '\n';
    if (!options.settingsWarning.empty()) console << options.settingsWarning << '\n';
    console << std::flush;
  }
  std::shared_ptr<const platform::TlsServerContext> tls = options.tls;
  for (;;) {
    platform::TcpListener::Accepted accepted = listener.AcceptNext(stop, &hangup);
    if (accepted.stopped) break;
    if (accepted.hangup) Reload(options, tls, errors);
    if (!accepted.socket) continue;
    // Both ends are kept from here on: every log line and check of this connection uses them,
    // even after the peer has reset it.
    const platform::PeerIdentity identity =
        platform::AcceptedPeerIdentity(accepted.socket.get(), accepted.peer);
    // A source under a login penalty or at its cap is turned away here, before it costs a task,
    // a TLS state or a greeting: the socket is closed as it goes out of scope.
    AdmissionResult admission =
        AdmitConnection(settings.penalties, settings.perSource, LoginSourceOf(identity.peer),
                        [&identity] { return ClientIsThisServersUserOrRoot(identity); });
    if (admission.verdict != Admission::kAdmitted) {
      platform::LogRefusedConnection(accepted.peer, admission.verdict == Admission::kUnderPenalty
                                                        ? "login penalty"
                                                        : "too many connections from this source");
      continue;
    }
    std::unique_ptr<platform::Channel> channel;
    if (accepted.tag == kTlsListener) {
      // Only the TLS state is made here; the handshake runs in the connection's own task.
      channel = std::make_unique<platform::TlsChannel>(std::move(accepted.socket), *tls, identity,
                                                       HandshakeLimit(settings.idleTimeoutMs));
    } else {
      channel = std::make_unique<platform::SocketChannel>(
          std::move(accepted.socket), identity,
          platform::SocketChannel::FirstBytes::kRefuseTlsHandshake);
    }
    if (!StartConnection(std::move(channel), settings, std::move(admission.slot))) {
      platform::LogRefusedConnection(accepted.peer, "no room for another connection");
    }
  }
  if (listener.Close() != 0) platform::ReportSocketError("");
  settings.registry->Stop();
  settings.registry->WaitUntilEmpty(kStopGrace);
  return kExitOk;
}

}  // namespace

void ReportStartFailure(const ServerOptions& options, std::ostream& console, std::ostream& errors,
                        std::string_view message, std::string_view reason) {
  if (options.consoleOutput) console << message << std::endl;
  errors << message;
  if (!reason.empty()) errors << ": " << reason;
  errors << std::endl;
}

int RunServer(const ServerOptions& options, const ConnectionSettings& settings,
              std::ostream& console, std::ostream& errors) {
  static platform::StopEvent stop;
  static platform::StopEvent hangup;
  // Ctrl/C is the operator's break only where there is an operator; SIGTERM always stops.
  platform::RaiseOnStopSignals(stop, options.consoleOutput);
  platform::RaiseOnHangup(hangup);
  if (options.inetd) return ServeInetdConnection(options, settings, console, errors, stop, hangup);
  return Listen(options, settings, console, errors, stop, hangup);
}

}  // namespace morvalen
