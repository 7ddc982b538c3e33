/*
 * Checks how command lines are reordered for a CLI11 app and how arguments left over after parsing
 * are named in messages. Both tests run tables of word lists. The first compares the arranged list
 * or the exact refusal text; the second feeds the arranged list to a real parser, catches the
 * exception and compares the message built from it, so it covers both functions working in
 * sequence.
 */
#include "client/arguments.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace morvalen::client {
namespace {

using Words = std::vector<std::string>;

TEST(ArgumentsTest, OptionsAnywhereAndUnknownOptionsRefused) {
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
  // -r belongs to set alone and takes no value, so "-rreq.txt" is refused after get and "-rx" is
  // refused even after set.
  app.add_subcommand("set")->add_flag("-r", hex);

  // Expected after an option refused behind the subcommand; the "--bogus" case, placed before it,
  // expects the message without this hint.
  const std::string value_hint = "; a value that starts with '-' goes after '--'";
  const struct {
    Words in, out;
    std::string error;  // when refused
  } cases[] = {
      {{"get", "f", "--port", "4901", "a"}, {"--port", "4901", "get", "--", "f", "a"}, ""},
      {{"-H", "h", "get", "f", "-p4901", "--json"},
       {"-H", "h", "-p4901", "--json", "get", "--", "f"},
       ""},
      {{"get", "f", "-1", "-0.5", "-"}, {"get", "--", "f", "-1", "-0.5", "-"}, ""},
      {{"get", "--hex", "f", "--", "--hex", "-p"}, {"get", "--hex", "--", "f", "--hex", "-p"}, ""},
      {{"get", "--port=7", "x"}, {"--port=7", "get", "--", "x"}, ""},
      {{"get"}, {"get"}, ""},
      {{"frob", "--port", "1"}, {"frob", "--port", "1"}, ""},  // no command: the parser judges
      {{"get", "f", "-rreq.txt"}, {}, "unknown option '-rreq.txt'" + value_hint},
      {{"set", "-r", "-rx"}, {}, "unknown option '-rx'" + value_hint},
      {{"get", "f", "--stdn"}, {}, "unknown option '--stdn'" + value_hint},
      {{"get", "f", "-1x"}, {}, "unknown option '-1x'" + value_hint},
      {{"--bogus", "get", "f"}, {}, "unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    Result<Words> arranged = ArrangeArguments(app, c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(arranged) << arranged.error().message;
      EXPECT_EQ(*arranged, c.out) << c.in.back();
    } else {
      ASSERT_FALSE(arranged) << c.in.back();
      EXPECT_EQ(arranged.error().message, c.error);
    }
  }
}

// Left-over arguments are named in the order typed, without the "--" the arranging put in.
TEST(ArgumentsTest, LeftOverArgumentsAreNamedAsTyped) {
  // get takes three positionals here, so in the first case f, a and k fill FILE, APP and KEY and
  // only d is left over.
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
    Words arranged = *ArrangeArguments(app, c.in);
    // CLI11's parse takes a vector in reverse order and reads it from the back.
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
