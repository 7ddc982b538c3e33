/*
 * Runs the window, application and key commands against a Session built on an in-memory channel,
 * so that both the fields they set and the exact reply bytes can be checked. ItemWindow and
 * SendNumberReply are called directly, without opening an INI file. Each table case of the window
 * command gets its own channel and session, so no reply or field carries over to the next case.
 */
#include "inicmd/item_selection.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/memory_channel.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

TEST(SetWindowCommandTest, Arguments) {
  struct Case {
    std::string argument;
    std::uint32_t start;
    std::uint32_t limit;
  };
  const Case cases[] = {
      {"", 0, kNoLimit},
      {"xyz", 0, kNoLimit},
      {"10", 16, kNoLimit},
      {"10,20", 16, 32},
      {"  10,  20", 16, 32},
      {"1A,ff", 26, 255},
      {"10 ,20", 16, kNoLimit},  // a space before the comma ends the argument
      {",20", 0, 32},
      {"  ,20", 0, 32},
      {"5,", 5, kNoLimit},
      {"5,x", 5, kNoLimit},
      {"123456789,1", kNoLimit, 1},  // more than eight significant digits: FFFFFFFF
  };
  for (const Case& c : cases) {
    platform::MemoryChannel channel;
    testing::TestContext context;
    Session session(channel, context);
    // Neither value is a default, so a case expecting 0 and no limit proves that the command
    // resets both fields.
    session.startOffset = 99;
    session.lengthLimit = 7;
    SetWindowCommand(session, c.argument);
    EXPECT_EQ(session.startOffset, c.start) << c.argument;
    EXPECT_EQ(session.lengthLimit, c.limit) << c.argument;
    EXPECT_EQ(channel.SentText(), "+\r\n");
  }
}

TEST(ItemWindowTest, Cases) {
  struct Case {
    std::uint32_t size, start, limit, window;
  };
  // A start past the end (10 and 12) must give 0, not the wrapped result of 10 - 12.
  const Case cases[] = {
      {10, 0, kNoLimit, 10},
      {10, 4, kNoLimit, 6},
      {10, 4, 2, 2},
      {10, 10, kNoLimit, 0},
      {10, 12, kNoLimit, 0},
      {0, 0, kNoLimit, 0},
      {kNoLimit, 0, kNoLimit, kNoLimit},
      {10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemWindow(c.size, c.start, c.limit), c.window) << c.size << " " << c.start;
  }
}

TEST(SelectionTest, NamesAreKeptAsSentAndNumbersAreHex) {
  platform::MemoryChannel channel;
  testing::TestContext context;
  Session session(channel, context);
  SelectApplicationCommand(session, " MyApp");
  SelectKeyCommand(session, std::string(600, 'k'));
  EXPECT_EQ(session.application.View(), " MyApp");
  EXPECT_EQ(session.key.size(), 512u);
  // 300 is 0x12C; zero still prints one digit.
  SendNumberReply(session, 300);
  SendNumberReply(session, 0);
  SendNumberReply(session, kNoLimit);
  EXPECT_EQ(channel.SentText(), "+\r\n+\r\n+12C\r\n+0\r\n+FFFFFFFF\r\n");
}

}  // namespace
}  // namespace morvalen
