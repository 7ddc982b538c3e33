/*
 * Checks the bytes that replies put on a channel held in memory, and the fields of a session. The
 * tests that need a session build the channel and the context before it, because it keeps
 * references to both and must not outlive them. AppendCRLF is tested on bare buffers.
 */
#include "session/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/memory_channel.h"
#include "session/command_table.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

TEST(AppendCRLFTest, AppendsAfterTheTextAndCutsWhenFull) {
  struct Case {
    std::string buffer;  // the whole buffer
    std::string result;  // the first `returned length` bytes afterwards
  };
  // The explicit lengths keep the NULs in the strings; a conversion from a plain literal would
  // stop at the first one.
  const Case cases[] = {
      {std::string("+\0\0\0\0", 5), "+\r\n"},
      {std::string("abc\0", 4), "ab\r\n"},  // no room after the text: cut
      {"abcd", "ab\r\n"},                   // no NUL at all
      {std::string("\0\0", 2), "\r\n"},
  };
  // Each case is copied because AppendCRLF writes into the buffer.
  for (Case c : cases) {
    const std::size_t length = AppendCRLF(c.buffer);
    EXPECT_EQ(c.buffer.substr(0, length), c.result);
  }
}

struct ReplyCase {
  std::size_t text_size;
  std::size_t extra_size;
  std::size_t sent_size;
};

TEST(ReplyTest, LongRepliesAreCutToFitTheirLineEnd) {
  // The size sent is min(text + extra, 510) + 2: 17 + 493 just fits, while 17 + 494 loses one byte
  // of the extra text.
  const ReplyCase cases[] = {
      {1, 0, 3},     {509, 0, 511},  {510, 0, 512},  {511, 0, 512},
      {600, 0, 512}, {17, 493, 512}, {17, 494, 512}, {17, 1000, 512},
  };
  for (const ReplyCase& c : cases) {
    platform::MemoryChannel channel;
    testing::TestContext context;
    Session session(channel, context);
    ReplyWithText(session, std::string(c.text_size, 't'), std::string(c.extra_size, 'e'));
    ASSERT_EQ(channel.sends().size(), 1u);
    const std::string& sent = channel.sends()[0];
    EXPECT_EQ(sent.size(), c.sent_size) << c.text_size << "+" << c.extra_size;
    EXPECT_EQ(sent.substr(sent.size() - 2), "\r\n");
    // The first CR is also the last one, so the line has a single end.
    EXPECT_EQ(sent.find('\r'), sent.size() - 2);
  }
}

TEST(ReplyTest, UnknownCommandEchoOfAFullFieldStillEndsInCRLF) {
  platform::MemoryChannel channel;
  testing::TestContext context;
  Session session(channel, context);
  const std::string line = "B" + std::string(600, 'x');
  RejectUnknownCommand(session, line);
  // "-Unknown command " takes 17 of the 510 text bytes, which leaves 493 for the client's line.
  const std::string expected = "-Unknown command " + line.substr(0, 510 - 17) + "\r\n";
  EXPECT_EQ(channel.SentText(), expected);
}

TEST(ReplyTest, EchoedControlBytesCannotForgeAReplyLine) {
  struct Case {
    void (*reject)(Session&, std::string_view);
    std::string echoed;
    std::string sent;
  };
  // CR, LF, 0x01, 0x1F and 0x7F each become one "?". 0x80 and 0xFF pass unchanged, which relies on
  // the comparison being unsigned: as negative chars they would count as below 0x20.
  const Case cases[] = {
      {&RejectNotLoggedIn, "\r\n+", "-Not logged in ??+\r\n"},
      {&RejectUnknownCommand, "1\n-x\x01\x1F\x7F\x80\xFF ",
       "-Unknown command 1?-x???\x80\xFF \r\n"},
  };
  for (const Case& c : cases) {
    platform::MemoryChannel channel;
    testing::TestContext context;
    Session session(channel, context);
    c.reject(session, c.echoed);
    EXPECT_EQ(channel.SentText(), c.sent);
  }
}

TEST(ReplyTest, FieldsAreCutAt512WithoutTerminator) {
  platform::MemoryChannel channel;
  testing::TestContext context;
  Session session(channel, context);
  const std::string argument(600, 'n');
  CopyArgument(argument, session.application);
  // All 512 bytes are text: the field keeps its length separately and needs no NUL.
  EXPECT_EQ(session.application.View(), argument.substr(0, 512));
  CopyArgument("  Mixed", session.key);
  EXPECT_EQ(session.key.View(), "  Mixed");
}

// These defaults matter to a client that never sends O: offset 0 and a limit of all ones deliver
// the whole value.
TEST(ReplyTest, NewSessionStartsWithTheDocumentedValues) {
  platform::MemoryChannel channel;
  testing::TestContext context;
  Session session(channel, context);
  EXPECT_EQ(session.state, SessionState::NotLoggedIn);
  EXPECT_EQ(session.workingDir.View(), "\\");
  EXPECT_TRUE(session.iniFile.empty());
  EXPECT_EQ(session.startOffset, 0u);
  EXPECT_EQ(session.lengthLimit, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace morvalen
