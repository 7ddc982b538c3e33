#include "client/arguments.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace morvalen::client {
namespace {

using Words = std::vector<std::string>;

TEST(ArgumentsTest, OptionsAnywhereAndDashedValuesArePositional) {
  CLI::App app;
  std::string host, file;
  int port = 0;
  bool json = false, hex = false;
  app.add_option("-H,--host", host);
  app.add_option("-p,--port", port);
  app.add_flag("--json", json);
  CLI::App* get = app.add_subcommand("get");
  get->add_option("FILE", file);
  get->add_flag("--hex", hex);
  app.add_subcommand("set")->add_flag("-r", hex);

  const struct {
    Words in, out;
  } cases[] = {
      {{"get", "f", "--port", "4901", "a"}, {"--port", "4901", "get", "--", "f", "a"}},
      {{"-H", "h", "get", "f", "-p4901", "--json"},
       {"-H", "h", "-p4901", "--json", "get", "--", "f"}},
      {{"get", "f", "-rreq.txt", "-1"}, {"get", "--", "f", "-rreq.txt", "-1"}},
      {{"get", "--hex", "f", "--", "--hex", "-p"}, {"get", "--hex", "--", "f", "--hex", "-p"}},
      {{"get", "--port=7", "x"}, {"--port=7", "get", "--", "x"}},
      {{"set", "-r", "-rx"}, {"set", "-r", "--", "-rx"}},  // a flag with more letters is a value
      {{"get"}, {"get"}},
      {{"frob", "--port", "1"}, {"frob", "--port", "1"}},  // no command: the parser judges
      {{"--bogus", "get", "f"}, {"--bogus", "get", "f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ArrangeArguments(app, c.in), c.out) << c.in.front();
}

}  // namespace
}  // namespace morvalen::client
