// The morvalen server program.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "diag/trap_hook.h"
#include "inistore/ini_store.h"
#include "platform/access_log.h"
#include "platform/process_streams.h"
#include "platform/process_type.h"
#include "platform/thread.h"
#include "server/command_line.h"
#include "server/command_table.h"
#include "server/configuration.h"
#include "server/console.h"
#include "server/run_server.h"
#include "server/server_files.h"
#include "server/set_password.h"
#include "session/command_context.h"
#include "support/version.h"
#include "tasks/task_control.h"

namespace morvalen {
namespace {

int Main(const CommandLine& command_line) {
  using Mode = CommandLine::Mode;
  switch (command_line.mode) {
    case Mode::Version:
      std::cout << kProgramName << " v" << kVersionText << std::endl;
      return kExitOk;
    case Mode::Help:
      std::cout << UsageText("morvalen") << std::flush;
      return kExitOk;
    case Mode::Invalid:
      std::cerr << "morvalen: unknown argument '" << command_line.argument << "'\n"
                << UsageText("morvalen") << std::flush;
      return kExitBadSetting;
    case Mode::SetPassword:
      return SetPasswordFromStandardInput(std::cerr);
    case Mode::StandAlone:
    case Mode::Inetd:
      break;
  }

  ServerOptions options;
  options.inetd = command_line.mode == Mode::Inetd;
  if (options.inetd) {
    const std::optional<std::uint32_t> socket = ParseInetdSocket(command_line.argument);
    if (!socket || *socket > 0x7FFFFFFFu || !platform::IsSocket(static_cast<int>(*socket))) {
      if (!platform::IsSocket(STDERR_FILENO)) {
        std::cerr << "morvalen: '" << command_line.argument
                  << "' is not the descriptor of a connected socket\n";
      }
      return kExitBadSetting;
    }
    // Take the connection off the standard stream numbers, then make sure that no diagnostic
    // can ever be written into it.
    options.inetdSocket = platform::MoveAboveStandardStreams(static_cast<int>(*socket));
    options.inetdSocketNumber = *socket;
    platform::SilenceSocketStandardStreams();
  }
  platform::SetProcessType(platform::DetectProcessType(options.inetd), options.inetd);
  options.consoleOutput = platform::CurrentProcessType() != platform::ProcessType::kDetached;
  // Under a service manager there is nobody to press Ctrl/C.
  options.closeDownHint = !platform::StandardOutputIsJournal();

  InitTaskControl();
  Olvaris_BEGIN();
  std::atexit(&RemoveMainTrapHandler);
  InstallTrapHandler(MainTrapRecord());

  static IniStore store;
  Configuration configuration;
  if (const Status loaded = LoadConfiguration(store, configuration); !loaded) {
    ReportStartFailure(options, std::cout, std::cerr, loaded.reason(), {});
    return kExitBadSetting;
  }
  if (const Status placed =
          CheckAccessLogOutsideDrives(configuration.accessLog, configuration.drives);
      !placed) {
    ReportStartFailure(options, std::cout, std::cerr, placed.reason(), {});
    return kExitBadSetting;
  }
  static CommandContext context(store, std::move(configuration.drives));
  // Clients may read the settings but never change them: a client that could would widen its
  // own drive map at the next start. The files that other settings name are out of their reach.
  if (const Status protection = ProtectServerFiles(context, SettingFilePaths(configuration));
      !protection) {
    ReportStartFailure(options, std::cout, std::cerr, protection.reason(), {});
    return kExitBadSetting;
  }
  std::string error;
  if (!platform::OpenAccessLog(*platform::ParseAccessLogSetting(configuration.accessLog), error)) {
    ReportStartFailure(options, std::cout, std::cerr, error, {});
    return kExitBadSetting;
  }
  // inetd mode serves its one plain connection: neither TLS nor listening addresses apply.
  if (configuration.tlsPort != 0 && !options.inetd) {
    options.tls =
        platform::TlsServerContext::Load(configuration.tlsCertificate, configuration.tlsKey, error);
    if (!options.tls) {
      ReportStartFailure(options, std::cout, std::cerr, kCannotLoadTlsMessage, error);
      return kExitBadSetting;
    }
  }
  options.tlsPort = static_cast<std::uint16_t>(configuration.tlsPort);
  options.plainListener = configuration.plainListener != 0;
  options.tlsCertificate = configuration.tlsCertificate;
  options.tlsKey = configuration.tlsKey;
  options.listenAddresses = *platform::ParseListenAddresses(configuration.listenAddress);
  options.serverPort = static_cast<std::uint16_t>(configuration.serverPort);
  options.listenBacklog = static_cast<int>(configuration.listenBacklog);
  options.passwordEmpty = configuration.passwordEmpty;
  options.settingsWarning = SettingsFileWarning(configuration);

  static const CommandTable commands = ServerCommandTable();
  static ConnectionRegistry registry;
  static MemoryBudget memory(configuration.memoryBudget);
  ConnectionSettings settings;
  settings.commands = &commands;
  settings.context = &context;
  settings.registry = &registry;
  settings.idleTimeoutMs = configuration.idleTimeoutMs;
  settings.maxLineLength = configuration.maxLineLength;
  settings.memory = &memory;
  store.SetMemoryBudget(&memory);
  // As many of one source's password checks at once as there are processors: a burst of good
  // logins from one address goes as fast as before, a burst of guesses is counted as it comes.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  static LoginPenalties penalties({.checksPerSource = static_cast<int>(processors)});
  settings.penalties = &penalties;
  // Hash checks at once: more than the processors would only make every login wait longer.
  static LoginThrottle throttle(processors);
  settings.throttle = &throttle;
  // The stand-alone listener's cap; in inetd mode the socket unit's MaxConnectionsPerSource=
  // does this, since each process serves one connection.
  static SourceConnections per_source(configuration.maxConnectionsPerSource);
  settings.perSource = &per_source;
  return RunServer(options, settings, std::cout, std::cerr);
}

}  // namespace
}  // namespace morvalen

int main(int argc, char** argv) {
  const morvalen::CommandLine command_line =
      morvalen::ParseCommandLine(std::span<const char* const>(argv + 1, argc - 1));
  const int status = morvalen::Main(command_line);
  std::cout.flush();
  // Connection tasks may still be blocked in a receive: end the process without running static
  // destructors under their feet. Every change a client was told about is already on disk.
  morvalen::RemoveMainTrapHandler();
  morvalen::platform::ExitProcess(status);
}
