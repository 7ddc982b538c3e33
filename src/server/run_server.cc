#include "server/run_server.h"

#include <chrono>
#include <memory>

#include "platform/host_address.h"
#include "platform/process_streams.h"
#include "platform/socket_channel.h"
#include "platform/stop_event.h"
#include "platform/tcp_listener.h"
#include "server/console.h"

namespace morvalen {
namespace {

// How long a stop waits for commands that are running.
constexpr std::chrono::seconds kStopGrace{5};

int ServeInetdConnection(const ServerOptions& options, const ConnectionSettings& settings,
                         std::ostream& console, const platform::StopEvent& stop) {
  if (options.consoleOutput) {
    console << kInetdStartMessage;
    WriteNumber(console, options.inetdSocketNumber);
    console << '\n';
    if (options.passwordEmpty) console << kEmptyPasswordMessage << '\n';
    console << std::flush;
  }
  auto channel = std::make_unique<platform::SocketChannel>(platform::UniqueFd(options.inetdSocket));
  if (!StartConnection(std::move(channel), settings)) return kExitCannotServe;
  // The process lives as long as its one connection; a stop ends the connection.
  while (!settings.registry->WaitUntilEmpty(std::chrono::milliseconds(100))) {
    if (stop.IsRaised()) {
      settings.registry->Stop();
      settings.registry->WaitUntilEmpty(kStopGrace);
      break;
    }
  }
  return kExitOk;
}

int Listen(const ServerOptions& options, const ConnectionSettings& settings,
           std::ostream& console, const platform::StopEvent& stop) {
  if (options.consoleOutput) WriteBanner(console, platform::HostIdentifier());
  platform::TcpListener listener;
  if (options.consoleOutput) {
    console << kStartingOnPortMessage;
    WriteNumber(console, options.serverPort);
    console << kSocketMessage;
    WriteNumber(console, static_cast<std::uint32_t>(listener.descriptor()));
    console << '\n' << kCloseDownMessage << '\n';
    console << std::flush;
  }
  if (!listener.Bind(options.serverPort)) {
    if (options.consoleOutput) console << kCannotBindMessage << std::endl;
    return kExitCannotServe;
  }
  listener.Listen(options.listenBacklog);
  if (options.consoleOutput && options.passwordEmpty) {
    console << kEmptyPasswordMessage << std::endl;
  }
  for (;;) {
    platform::TcpListener::Accepted accepted = listener.AcceptNext(stop);
    if (accepted.stopped) break;
    if (!accepted.socket) continue;
    auto channel = std::make_unique<platform::SocketChannel>(std::move(accepted.socket));
    // A source under a login penalty is turned away here, before it costs a task or a greeting:
    // the channel is closed as it goes out of scope.
    if (settings.penalties != nullptr &&
        !settings.penalties->Admit(LoginSourceOf(channel->Peer().peer))) {
      continue;
    }
    StartConnection(std::move(channel), settings);
  }
  if (listener.Close() != 0) platform::ReportSocketError("");
  settings.registry->Stop();
  settings.registry->WaitUntilEmpty(kStopGrace);
  return kExitOk;
}

}  // namespace

int RunServer(const ServerOptions& options, const ConnectionSettings& settings,
              std::ostream& console) {
  static platform::StopEvent stop;
  // Ctrl/C is the operator's break only where there is an operator; SIGTERM always stops.
  platform::RaiseOnStopSignals(stop, options.consoleOutput);
  if (options.inetd) return ServeInetdConnection(options, settings, console, stop);
  return Listen(options, settings, console, stop);
}

}  // namespace morvalen
