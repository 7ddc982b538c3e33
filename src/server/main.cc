// The morvalen server program.
#include <iostream>

#include "server/command_line.h"
#include "server/console.h"
#include "server/version.h"
#include "platform/host_address.h"

int main(int argc, char** argv) {
  using morvalen::CommandLine;
  const CommandLine command_line =
      morvalen::ParseCommandLine(std::span<const char* const>(argv + 1, argc - 1));
  switch (command_line.mode) {
    case CommandLine::Mode::Version:
      std::cout << morvalen::kProgramName << " v" << morvalen::kVersionText << '\n';
      return 0;
    case CommandLine::Mode::Help:
      std::cout << morvalen::UsageText("morvalen");
      return 0;
    case CommandLine::Mode::Invalid:
      std::cerr << "morvalen: unknown argument '" << command_line.argument << "'\n"
                << morvalen::UsageText("morvalen");
      return 2;
    case CommandLine::Mode::StandAlone:
    case CommandLine::Mode::Inetd:
      break;
  }
  morvalen::WriteBanner(std::cout, morvalen::platform::HostIdentifier());
  return 0;
}
