#include "server/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvalen {
namespace {

TEST(CommandLineTest, Modes) {
  using Mode = CommandLine::Mode;
  const std::pair<std::vector<const char*>, Mode> cases[] = {
      {{}, Mode::StandAlone},
      {{"0"}, Mode::Inetd},
      {{"17"}, Mode::Inetd},
      {{"socket"}, Mode::Inetd},  // any other argument means inetd mode
      {{"-v"}, Mode::Inetd},
      {{"--version"}, Mode::Version},
      {{"--help"}, Mode::Help},
      {{"--frobnicate"}, Mode::Invalid},
      {{"3", "4"}, Mode::Invalid},
  };
  for (const auto& [arguments, mode] : cases) {
    EXPECT_EQ(ParseCommandLine(arguments).mode, mode) << (arguments.empty() ? "" : arguments[0]);
  }
  EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"5"}).argument, "5");
}

}  // namespace
}  // namespace morvalen
