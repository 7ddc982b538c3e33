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

// Left-over arguments are named in the order typed, without the "--" the arranging put in.
TEST(ArgumentsTest, LeftOverArgumentsAreNamedAsTyped) {
  const struct {
    Words in;
    std::string message;
  } cases[] = {
      {{"get", "f", "a", "k", "d"}, "unexpected argument 'd'"},
      {{"get", "f", "--hex", "a", "k", "d", "e"}, "unexpected arguments 'd' 'e'"},
      {{"get", "f", "--", "a", "k", "--"}, "unexpected argument '--'"},
      {{"get", "f"}, "APP is required"},
  };
  for (const auto& c : cases) {
    CLI::App app;
    std::string file, application, key;
    bool hex = false;
    CLI::App* get = app.add_subcommand("get");
    get->add_option("FILE", file)->required();
    get->add_option("APP", application)->required();
    get->add_option("KEY", key)->required();
    get->add_flag("--hex", hex);
    Words arranged = ArrangeArguments(app, c.in);
    std::reverse(arranged.begin(), arranged.end());
    try {
      app.parse(arranged);
      ADD_FAILURE() << c.message;
    } catch (const CLI::ParseError& e) {
      EXPECT_EQ(ParseErrorMessage(app, e), c.message);
    }
  }
}

}  // namespace
}  // namespace morvalen::client
