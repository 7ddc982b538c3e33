// The INI commands over TCP against the real server, on a text file and on a binary profile.
#include <fstream>
#include <string>
#include <vector>

#include "e2e/running_server.h"
#include "e2e/test_helpers.h"
#include "inistore/profile.h"

namespace morvalen::testing {
namespace {

// Splits a NUL-separated list of names ("a\0b\0\0").
std::vector<std::string> Names(const std::string& list) {
  // Each pass takes the text up to the next NUL. For "a\0b\0\0" that gives "a", then "b"; at 4 the
  // NUL sits at `start` itself, an empty name, which ends the list. A tail without its NUL is
  // dropped.
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = list.find('\0', start)) != std::string::npos && end > start;
       start = end + 1) {
    names.push_back(list.substr(start, end - start));
  }
  return names;
}

enum class Format { kText, kBinary };

// Each test runs once per format, on one connection whose file, application, key and window stay
// selected from one command to the next, so the order of the commands matters.
class IniCommandsE2eTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    // An empty binary profile: the header alone, no application.
    if (GetParam() == Format::kBinary) {
      // The explicit length 12 keeps the NULs inside the literal; without it the string would end
      // at the first one. The text case writes no file here and leaves F to create it.
      server_.data().Write("drive/test.ini", std::string("\xFF\xFF\xFF\xFF\0\0\0\0\x14\0\0\0", 12) +
                                                 std::string(8, '\0'));
    }
    client_ = server_.Login();
    ASSERT_EQ(client_->Ask("C C:\\"), "-");  // the blank is part of the name
    ASSERT_EQ(client_->Ask("CC:\\"), "+");
    ASSERT_EQ(client_->Ask("Ftest.ini"), "+");
    ASSERT_EQ(client_->Ask("AApp"), "+");
    ASSERT_EQ(client_->Ask("KKey"), "+");
  }

  std::string Ask(const std::string& line) { return client_->Ask(line); }
  // Reads the file on disk, not a reply, so it shows what the server really stored.
  bool IsBinary() const {
    return server_.data().Read("drive/test.ini").starts_with("\xFF\xFF\xFF\xFF");
  }

  // The client is declared after the server and so is destroyed first, closing its connection
  // while the server object still exists.
  RunningServer server_;
  std::unique_ptr<LoopbackClient> client_;
};

TEST_P(IniCommandsE2eTest, WindowsAndWrites) {
  struct Case {
    std::string window, argument, reply, value;
  };
  // A window is "offset,length": "1,2" replaces BB CC and keeps the tail, while "1" replaces all
  // from offset 1. An odd last digit is dropped ("abc" stores AB), and a refused write leaves the
  // value alone.
  const Case cases[] = {
      {"", "0102", "+", "+0102"},
      {"1", "0102", "+", "+AA0102"},
      {"1,3", "0102", "+", "+AA0102"},
      {"1,2", "0102", "+", "+AA0102DDEE"},
      {"0,2", "0102", "+", "+0102CCDDEE"},
      {"4,2", "0102", "+", "+AABBCCDD0102"},
      {"", "", "+", "+"},
      {"0,0", "", "+", "+AABBCCDDEE"},
      {"", "abc", "+", "+AB"},
      {"", " 0102", "+", "+0102"},
      {"", "0a0B", "+", "+0A0B"},
      {"", "01 02 03", "-", "+AABBCCDDEE"},
      {"", "0G", "+", "+00"},
      {"", "G0", "-", "+AABBCCDDEE"},
  };
  for (const Case& c : cases) {
    // A bare O resets the window to the whole value. Otherwise the window of the case before would
    // still apply, and the five bytes would land inside the old value.
    ASSERT_EQ(Ask("O"), "+");
    ASSERT_EQ(Ask("WAABBCCDDEE"), "+");
    ASSERT_EQ(Ask("O" + c.window), "+");
    EXPECT_EQ(Ask("W" + c.argument), c.reply) << "O" << c.window << " W" << c.argument;
    // V reads through the window too: with "1,3" still set it would leave out the leading AA.
    ASSERT_EQ(Ask("O"), "+");
    EXPECT_EQ(Ask("V"), c.value) << "O" << c.window << " W" << c.argument;
  }
  EXPECT_EQ(IsBinary(), GetParam() == Format::kBinary);  // a file keeps its format
}

TEST_P(IniCommandsE2eTest, ReadWindowsSizesAndDeletion) {
  ASSERT_EQ(Ask("WAABBCCDDEE"), "+");
  // Replies to T and V: T counts the bytes inside the window, while S gives the full size. Blanks
  // before a number are skipped, but one before the comma loses the length, so "1 ,2" reads to the
  // end. An offset at or past the end gives an empty value, not a refusal.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> windows = {
      {"", {"+5", "+AABBCCDDEE"}},  {"xyz", {"+5", "+AABBCCDDEE"}},
      {"1", {"+4", "+BBCCDDEE"}},   {"1,2", {"+2", "+BBCC"}},
      {"  1,  2", {"+2", "+BBCC"}}, {"1 ,2", {"+4", "+BBCCDDEE"}},
      {",2", {"+2", "+AABB"}},      {"5", {"+0", "+"}},
      {"9", {"+0", "+"}},
  };
  for (const auto& [window, replies] : windows) {
    ASSERT_EQ(Ask("O" + window), "+");
    EXPECT_EQ(Ask("T"), replies.first) << window;
    EXPECT_EQ(Ask("V"), replies.second) << window;
    EXPECT_EQ(Ask("S"), "+5");
  }
  ASSERT_EQ(Ask("O"), "+");
  // 600 digits make 300 bytes, and sizes are replied in hex: 12C.
  ASSERT_EQ(Ask("W" + std::string(600, '7')), "+");
  EXPECT_EQ(Ask("S"), "+12C");
  // W without data keeps the key with an empty value, so S and V still succeed; only after D are
  // they refused.
  ASSERT_EQ(Ask("W"), "+");
  EXPECT_EQ(Ask("S"), "+0");
  EXPECT_EQ(Ask("V"), "+");
  EXPECT_EQ(Ask("D"), "+");
  EXPECT_EQ(Ask("S"), "-");
  EXPECT_EQ(Ask("V"), "-");
  EXPECT_EQ(Ask("D"), "+");  // a missing key
  EXPECT_EQ(Ask("A MyApp"), "+");
  EXPECT_EQ(Ask("W01"), "+");
  // With an empty application and an empty key, V returns the list of application names.
  EXPECT_EQ(Ask("A"), "+");
  EXPECT_EQ(Ask("K"), "+");
  // " MyApp\0" and the final NUL; a text file keeps the header of the emptied "App".
  EXPECT_EQ(Ask("V"),
            GetParam() == Format::kText ? "+41707000204D794170700000" : "+204D794170700000");
  // The name is cut to 512 bytes, as the key list below shows. The key stays selected when A
  // changes the application, so W02 writes it under "App".
  EXPECT_EQ(Ask("K" + std::string(600, 'k')), "+");
  EXPECT_EQ(Ask("AApp"), "+");
  EXPECT_EQ(Ask("W02"), "+");
  EXPECT_EQ(Ask("K"), "+");
  EXPECT_EQ(Ask("V"), "+" + Hex(std::string(512, 'k')) + "00" + "00");
}

TEST_P(IniCommandsE2eTest, ValuesOfEveryByteAndSize) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_EQ(Ask("W" + Hex(all)), "+");
  EXPECT_EQ(Ask("V"), "+" + Hex(all));
  const std::string big(70000, 'x');  // over the binary format's limit
  const std::string before = server_.data().Read("drive/test.ini");
  // Hex doubles the size, so this command line is over 140000 bytes long.
  const std::string reply = Ask("W" + Hex(big));
  if (GetParam() == Format::kBinary) {
    EXPECT_EQ(reply, "-");
    EXPECT_EQ(server_.data().Read("drive/test.ini"), before);
    EXPECT_EQ(Ask("V"), "+" + Hex(all));
  } else {
    EXPECT_EQ(reply, "+");
    EXPECT_EQ(Ask("V"), "+" + Hex(big));
  }
}

TEST_P(IniCommandsE2eTest, FileSelection) {
  // F creates a missing file, but not a missing directory.
  EXPECT_EQ(Ask("Fnew.ini"), "+");
  EXPECT_TRUE(std::filesystem::exists(server_.drive() / "new.ini"));
  EXPECT_EQ(Ask("FC:\\missing\\x.ini"), "-");
  EXPECT_EQ(Ask("S"), "-");
  EXPECT_EQ(Ask("C.."), "+");  // to the virtual root
  EXPECT_EQ(Ask("F"), "-");
  EXPECT_EQ(Ask("FC:\\test.ini"), "+");
}

INSTANTIATE_TEST_SUITE_P(Formats, IniCommandsE2eTest,
                         ::testing::Values(Format::kText, Format::kBinary),
                         [](const auto& param_info) {
                           return param_info.param == Format::kText ? "Text" : "Binary";
                         });

// A client walks a whole file through the empty-name lists and gets back what the file holds.
TEST(IniBrowseE2eTest, WalkingAFileWithEmptyNames) {
  const std::filesystem::path corpus = MORVALEN_INI_CORPUS;
  if (!std::filesystem::exists(corpus / "php.ini-production")) {
    GTEST_SKIP() << "INI corpus not found at " << corpus;
  }
  RunningServer server;
  ASSERT_TRUE(server.started());
  // The copy must be in place before F, which would otherwise create an empty php.ini.
  std::filesystem::copy_file(corpus / "php.ini-production", server.drive() / "php.ini");
  std::ifstream in(corpus / "php.ini-production", std::ios::binary);
  const std::shared_ptr<const Profile> expected =
      ParseProfile(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(expected);

  auto client = server.Login();
  ASSERT_EQ(client->Ask("FC:\\php.ini"), "+");
  ASSERT_EQ(client->Ask("A"), "+");
  ASSERT_EQ(client->Ask("K"), "+");
  const std::vector<std::string> applications = Names(Unhex(client->Ask("V").substr(1)));
  ASSERT_EQ(applications.size(), expected->Applications().size());
  std::size_t values = 0;
  for (std::size_t a = 0; a < applications.size(); ++a) {
    EXPECT_EQ(applications[a], expected->Applications()[a]);
    ASSERT_EQ(client->Ask("A" + applications[a]), "+");
    ASSERT_EQ(client->Ask("K"), "+");
    const std::string keys_reply = client->Ask("V");
    // An application without keys gets "-" instead of an empty list; the count check below still
    // requires that the parsed profile has none either.
    const std::vector<std::string> keys =
        keys_reply == "-" ? std::vector<std::string>{} : Names(Unhex(keys_reply.substr(1)));
    ASSERT_EQ(keys.size(), expected->Keys(applications[a]).size()) << applications[a];
    for (const std::string& key : keys) {
      // The application chosen above stays selected, so only the key changes here.
      ASSERT_EQ(client->Ask("K" + key), "+");
      EXPECT_EQ(Unhex(client->Ask("V").substr(1)), expected->Find(applications[a], key).value())
          << applications[a] << "/" << key;
      ++values;
    }
  }
  // Guards against a walk that passes without comparing anything, as two empty lists would also
  // match.
  EXPECT_GE(values, 100u);
}

}  // namespace
}  // namespace morvalen::testing
