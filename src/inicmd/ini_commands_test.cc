// F, S, T, V, W and D against the real store in a temporary drive.
#include <gtest/gtest.h>

#include <string>

#include "inicmd/deletion.h"
#include "inicmd/item_selection.h"
#include "inicmd/value_transfer.h"
#include "platform/testing/memory_channel.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

class IniCommandsTest : public ::testing::Test {
 protected:
  IniCommandsTest() {
    session_.state = SessionState::LoggedIn;
    session_.workingDir.Assign("C:\\");
  }

  // Runs a handler and returns its reply without the CR LF.
  std::string Run(void (*handler)(Session&, std::string_view), std::string_view argument = "") {
    channel_.ClearSends();
    handler(session_, argument);
    EXPECT_EQ(channel_.sends().size(), 1u);
    std::string reply = channel_.SentText();
    EXPECT_TRUE(reply.ends_with("\r\n"));
    return reply.substr(0, reply.size() - 2);
  }

  // Selects C:\test.ini, application "App" and `key`, with no window.
  void Select(std::string_view key = "Key") {
    EXPECT_EQ(Run(&SelectFileCommand, "test.ini"), "+");
    Run(&SelectApplicationCommand, "App");
    Run(&SelectKeyCommand, key);
    Run(&SetWindowCommand, "");
  }

  platform::testing::TempDir drive_;
  testing::TestContext context_{{{'C', drive_.path().string()}}};
  platform::MemoryChannel channel_;
  Session session_{channel_, context_};
};

TEST_F(IniCommandsTest, WriteWindowCases) {
  struct Case {
    std::string window;    // argument of O before W
    std::string argument;  // of W
    std::string reply;
    std::string value;  // V with no window afterwards
  };
  const Case cases[] = {
      {"", "0102", "+", "+0102"},
      {"1", "0102", "+", "+AA0102"},
      {"1,3", "0102", "+", "+AA0102"},
      {"1,2", "0102", "+", "+AA0102DDEE"},
      {"0,2", "0102", "+", "+0102CCDDEE"},
      {"4,2", "0102", "+", "+AABBCCDD0102"},
      {"7", "01", "+", "+AABBCCDDEE000001"},  // the gap is zero
      {"", "", "+", "+"},
      {"0,0", "", "+", "+AABBCCDDEE"},
      {"", "abc", "+", "+AB"},
      {"", " 0102", "+", "+0102"},
      {"", "0a0B", "+", "+0A0B"},
      {"", "01 02 03", "-", "+AABBCCDDEE"},  // eight characters are four bytes: one is missing
      {"", "0G", "+", "+00"},
      {"", "G0", "-", "+AABBCCDDEE"},
      {"FFFFFFFF", "0102", "-", "+AABBCCDDEE"},  // start plus count passes 32 bits
  };
  for (const Case& c : cases) {
    Select();
    ASSERT_EQ(Run(&WriteValueCommand, "AABBCCDDEE"), "+");
    Run(&SetWindowCommand, c.window);
    EXPECT_EQ(Run(&WriteValueCommand, c.argument), c.reply)
        << "O" << c.window << " W" << c.argument;
    Run(&SetWindowCommand, "");
    EXPECT_EQ(Run(&ReadValueCommand), c.value) << "O" << c.window << " W" << c.argument;
  }
}

TEST_F(IniCommandsTest, ReadWindowAndSizes) {
  Select();
  ASSERT_EQ(Run(&WriteValueCommand, "AABBCCDDEE"), "+");
  const std::pair<std::string, std::string> windows[] = {
      {"", "+AABBCCDDEE"}, {"1", "+BBCCDDEE"}, {"1,2", "+BBCC"}, {"5", "+"}, {"9", "+"}};
  for (const auto& [window, value] : windows) {
    Run(&SetWindowCommand, window);
    EXPECT_EQ(Run(&ReadValueCommand), value) << window;
  }
  const std::pair<std::string, std::string> sizes[] = {
      {"", "+5"}, {"4", "+1"}, {"1,2", "+2"}, {"A", "+0"}};
  for (const auto& [window, size] : sizes) {
    Run(&SetWindowCommand, window);
    EXPECT_EQ(Run(&WindowSizeCommand), size) << window;
    EXPECT_EQ(Run(&ValueSizeCommand), "+5");
  }
  Run(&SelectKeyCommand, "Missing");
  EXPECT_EQ(Run(&ValueSizeCommand), "-");
  EXPECT_EQ(Run(&WindowSizeCommand), "-");
  EXPECT_EQ(Run(&ReadValueCommand), "-");
}

// Writes take their work from the budget; a long V goes out in pieces of at most 64 KiB, encoded
// from the value the open file holds, and takes nothing from the budget.
TEST_F(IniCommandsTest, LargeWritesTakeTheirWorkFromTheBudgetAndLargeReadsGoOutInPieces) {
  using namespace std::chrono_literals;
  MemoryBudget budget(1 << 20);
  session_.memory = &budget;
  Select();
  const std::string large(2 * 100000, 'B');  // its work: about 600 KB
  EXPECT_EQ(Run(&WriteValueCommand, large), "+");
  EXPECT_EQ(budget.available(), budget.capacity());
  // Work that can never fit is refused at once, before anything is allocated.
  EXPECT_EQ(Run(&WriteValueCommand, std::string(2 * 200000, 'C')), "-");
  Run(&SetWindowCommand, "FFFFFF00");
  EXPECT_EQ(Run(&WriteValueCommand, "00"), "-");
  Run(&SetWindowCommand, "");
  // Even while the whole budget is held elsewhere.
  std::optional<MemoryReservation> all = budget.Reserve(1 << 20, MemoryBudget::Kind::Work, 0ms);
  ASSERT_TRUE(all);
  for (const auto& [window, expected] :
       {std::pair<std::string, std::string>{"", large}, {"1,8000", large.substr(2, 0x10000)}}) {
    Run(&SetWindowCommand, window);
    channel_.ClearSends();
    ReadValueCommand(session_, "");
    EXPECT_EQ(channel_.SentText(), "+" + expected + "\r\n");
    EXPECT_GT(channel_.sends().size(), 1u);
    for (const auto& piece : channel_.sends()) EXPECT_LE(piece.size(), kSmallRequest);
    EXPECT_EQ(session_.lastReplyMark, '+');
  }
  // Small commands never wait, even when big ones hold the whole budget.
  Run(&SetWindowCommand, "");
  EXPECT_EQ(Run(&WriteValueCommand, "0102"), "+");
  EXPECT_EQ(Run(&ReadValueCommand), "+0102");
}

TEST_F(IniCommandsTest, EmptyNamesListAndDeleteWholeApplications) {
  Select("One");
  ASSERT_EQ(Run(&WriteValueCommand, "31"), "+");
  Run(&SelectKeyCommand, "Two");
  ASSERT_EQ(Run(&WriteValueCommand, "32"), "+");
  Run(&SelectKeyCommand, "");
  EXPECT_EQ(Run(&ReadValueCommand), "+4F6E650054776F0000");  // "One\0Two\0\0"
  EXPECT_EQ(Run(&WriteValueCommand, "00"), "-");             // an empty name cannot be written
  Run(&SelectApplicationCommand, "");
  EXPECT_EQ(Run(&ReadValueCommand), "+4170700000");  // "App\0\0"
  EXPECT_EQ(Run(&DeleteItemCommand), "+");           // an empty application deletes nothing
  Run(&SelectApplicationCommand, "App");
  EXPECT_EQ(Run(&DeleteItemCommand), "+");  // the empty key deletes the application
  Run(&SelectApplicationCommand, "");
  EXPECT_EQ(Run(&ReadValueCommand), "-");  // a list without names is a missing item
}

TEST_F(IniCommandsTest, DeleteKeys) {
  Select();
  ASSERT_EQ(Run(&WriteValueCommand, "01"), "+");
  EXPECT_EQ(Run(&DeleteItemCommand), "+");
  EXPECT_EQ(Run(&ValueSizeCommand), "-");
  const std::string before = drive_.Read("test.ini");
  EXPECT_EQ(Run(&DeleteItemCommand), "+");  // missing key: "+", file unchanged
  EXPECT_EQ(drive_.Read("test.ini"), before);
}

TEST_F(IniCommandsTest, FileSelection) {
  EXPECT_EQ(Run(&SelectFileCommand, "new.ini"), "+");
  EXPECT_TRUE(std::filesystem::exists(drive_.path() / "new.ini"));
  EXPECT_EQ(Run(&SelectFileCommand, "sub\\"), "-");  // a directory name
  EXPECT_EQ(session_.iniFile.View(), "sub");         // its trailing separator is removed
  EXPECT_FALSE(std::filesystem::exists(drive_.path() / "sub"));
  std::filesystem::create_directory(drive_.path() / "sub");
  EXPECT_EQ(Run(&SelectFileCommand, "sub"), "-");             // a directory
  EXPECT_EQ(Run(&SelectFileCommand, "missing\\x.ini"), "-");  // through a missing directory
  EXPECT_EQ(Run(&SelectFileCommand, "Q:\\x.ini"), "-");       // an unmapped drive
  EXPECT_EQ(Run(&SelectFileCommand, "..\\..\\..\\etc\\passwd"), "-");  // not an INI file
  session_.workingDir.Assign("\\");
  EXPECT_EQ(Run(&SelectFileCommand, ""), "-");  // the virtual root
  EXPECT_EQ(Run(&SelectFileCommand, "C:\\made.ini"), "+");
  EXPECT_TRUE(std::filesystem::exists(drive_.path() / "made.ini"));
  // S, T, V, W and D create a missing file before they look for the item.
  session_.iniFile.Assign("C:\\lazy.ini");
  EXPECT_EQ(Run(&ValueSizeCommand), "-");
  EXPECT_TRUE(std::filesystem::exists(drive_.path() / "lazy.ini"));
}

TEST_F(IniCommandsTest, ValuesWithEveryByteRoundTrip) {
  Select();
  std::string hex;
  for (int b = 0; b < 256; ++b) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  ASSERT_EQ(Run(&WriteValueCommand, hex), "+");
  EXPECT_EQ(Run(&ReadValueCommand), "+" + hex);
  EXPECT_EQ(Run(&ValueSizeCommand), "+100");
}

}  // namespace
}  // namespace morvalen
