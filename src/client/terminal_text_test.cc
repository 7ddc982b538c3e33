#include "client/terminal_text.h"

#include <gtest/gtest.h>

#include "client/json.h"

namespace morvalen::client {
namespace {

// Each byte sequence a terminal acts on is escaped; text, TAB, backslashes and other UTF-8 stay.
TEST(TerminalTextTest, EscapesWhatATerminalWouldActOn) {
  // Some literals are split after a hex escape because the escape would otherwise swallow
  // following hex digits, as in \x9B before "31m".
  const struct {
    std::string in, out, json;
  } cases[] = {
      {"plain\ttext C:\\DATA", "plain\ttext C:\\DATA", R"("plain\ttext C:\\DATA")"},
      {"\x1b]0;PWNED\x07", "\\x1B]0;PWNED\\x07", R"("\u001b]0;PWNED\u0007")"},
      {"a\r\nb", "a\\r\\nb", R"("a\r\nb")"},
      {"del\x7f", "del\\x7F", R"("del\u007f")"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\xC2\\x9B31m", R"("c1 \u009b31m")"},
      {"\xE2\x80\xAE"
       "fdp.exe",
       "\\xE2\\x80\\xAEfdp.exe", R"("\u202efdp.exe")"},
      {"\xE2\x81\xA6x", "\\xE2\\x81\\xA6x", R"("\u2066x")"},
      {"bad \xFF\xC3", "bad \\xFF\\xC3", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalText(c.in, false), c.out) << c.out;
    EXPECT_EQ(JsonString(c.in), c.json) << c.out;
  }
  // Keeping line ends exempts LF alone; the ESC between the two is still escaped.
  EXPECT_EQ(TerminalText("one\ntwo\x1b\n", true), "one\ntwo\\x1B\n");
}

}  // namespace
}  // namespace morvalen::client
