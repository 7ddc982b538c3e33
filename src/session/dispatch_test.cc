/*
 * Feeds command lines to DispatchCommand over an in-memory channel and checks the reply bytes, the
 * returned closing flag and the session state. Run sets the state anew for each line, so cases
 * that share one session do not inherit it from the case before.
 */
#include "session/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_channel.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

struct DispatchCase {
  SessionState state;
  std::string line;
  std::string reply;  // everything sent, CR LF included
  bool closing;
};

class DispatchTest : public ::testing::Test {
 protected:
  // Dispatches a copy of `line` and returns what was sent.
  std::string Run(SessionState state, std::string line, bool* closing = nullptr) {
    session_.state = state;
    channel_.ClearSends();
    // A writable copy without a terminating NUL, since dispatch edits the first letter and goes by
    // the span's length.
    std::vector<char> buffer(line.begin(), line.end());
    const bool result = DispatchCommand(table_, session_, buffer);
    if (closing) *closing = result;
    return channel_.SentText();
  }

  platform::MemoryChannel channel_;
  testing::TestContext context_;
  Session session_{channel_, context_};
  CommandTable table_;
};

TEST_F(DispatchTest, LoginGateAndLetters) {
  using enum SessionState;
  // Before login `1abc` loses its first character because the gate's handler gets the stripped
  // text, while `9lives` after login is echoed whole. The split literal keeps the NUL and the
  // digits after it from being read as one octal escape, and the length 5 keeps the bytes behind
  // the NUL. Closing counts as not logged in.
  const DispatchCase cases[] = {
      {NotLoggedIn, "q", "+\r\n", true},
      {NotLoggedIn, "Q trailing", "+\r\n", true},
      {LoggedIn, "Q", "+\r\n", true},
      {NotLoggedIn, "fC:\\CONFIG.INI", "-Not logged in C:\\CONFIG.INI\r\n", false},
      {NotLoggedIn, "b12", "-Not logged in 12\r\n", false},
      {NotLoggedIn, "1abc", "-Not logged in abc\r\n", false},
      {NotLoggedIn, "?", "-Not logged in \r\n", false},
      {LoggedIn, "b12", "-Unknown command B12\r\n", false},
      {LoggedIn, "z", "-Unknown command Z\r\n", false},
      {LoggedIn, "9lives", "-Unknown command 9lives\r\n", false},
      {LoggedIn, "[x", "-Unknown command [x\r\n", false},
      {LoggedIn, "\xe4x", "-Unknown command \xe4x\r\n", false},
      {LoggedIn,
       std::string("b1\0"
                   "23",
                   5),
       "-Unknown command B1\r\n", false},
      {Closing, "f x", "-Not logged in  x\r\n", true},
  };
  for (const DispatchCase& c : cases) {
    bool closing = false;
    EXPECT_EQ(Run(c.state, c.line, &closing), c.reply) << c.line;
    EXPECT_EQ(closing, c.closing) << c.line;
  }
}

TEST_F(DispatchTest, UpperCasesTheLetterInPlaceAndPassesTheArgument) {
  // Static because a lambda that converts to a plain function pointer cannot capture.
  static std::string seen;
  table_['F'] = [](Session&, std::string_view argument) { seen = argument; };
  std::vector<char> line{'f', ' ', 'a', 'B'};
  session_.state = SessionState::LoggedIn;
  EXPECT_FALSE(DispatchCommand(table_, session_, line));
  EXPECT_EQ(seen, " aB");
  EXPECT_EQ(line[0], 'F');
  EXPECT_TRUE(channel_.sends().empty());
}

TEST_F(DispatchTest, FailedSendMakesTheSessionClosing) {
  channel_.FailSends();
  bool closing = false;
  Run(SessionState::LoggedIn, "B", &closing);
  EXPECT_TRUE(closing);
  EXPECT_EQ(session_.state, SessionState::Closing);
  // Run overwrites the Closing state left by the first call, so this true comes from the second
  // failed send.
  Run(SessionState::NotLoggedIn, "F", &closing);
  EXPECT_TRUE(closing);
}

TEST_F(DispatchTest, EachReplyIsOneSend) {
  Run(SessionState::LoggedIn, "N" + std::string(100, 'x'));
  EXPECT_EQ(channel_.sends().size(), 1u);
}

}  // namespace
}  // namespace morvalen
