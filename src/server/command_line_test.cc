/*
 * Runs both command-line parsers over tables of inputs and expected results, without opening a
 * socket.
 */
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
      {{"--set-password"}, Mode::SetPassword},
      {{"--frobnicate"}, Mode::Invalid},
      {{"3", "4"}, Mode::Invalid},
  };
  for (const auto& [arguments, mode] : cases) {
    // The row without arguments has no first element, so the failure message must not index it.
    EXPECT_EQ(ParseCommandLine(arguments).mode, mode) << (arguments.empty() ? "" : arguments[0]);
  }
  EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"5"}).argument, "5");
}

TEST(CommandLineTest, InetdSocketNumbers) {
  // Several rows sit on either side of a limit: the largest 32-bit number and the one after it,
  // and texts of 80 and 81 characters. "abc" and "5x" show that reading stops quietly at the first
  // character that is not a digit.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"0", 0u},
      {"  17", 17u},
      {"abc", 0u},
      {"5x", 5u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {std::string(80, ' ') + "3", std::nullopt},
      {std::string(79, ' ') + "3", 3u},
  };
  for (const auto& [argument, socket] : cases) {
    EXPECT_EQ(ParseInetdSocket(argument), socket) << '"' << argument << '"';
  }
}

}  // namespace
}  // namespace morvalen
