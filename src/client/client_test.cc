/*
 * Runs a Client against a scripted transport whose steps pair a line the client should send with
 * the reply bytes it gets. Where a test compares script->next with the number of steps, it proves
 * that the expected lines were all sent, so a selection that is skipped or repeated shows up
 * there. Tests of failures look at the error's kind, and at script->sent when nothing more may be
 * sent.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/scripted_transport.h"

namespace morvalen::client {
namespace {

TEST(ClientTest, GetSelectsOnlyWhatChangedAtEverySplitOfTheReplies) {
  // The same conversation runs with replies cut into pieces of 1 to 1000 bytes, so a line end or a
  // pair of digits may fall across two reads.
  for (std::size_t piece : {1, 2, 3, 7, 1000}) {
    auto [script, client] = Connect({{"Ppw", "+\r\n"},
                                     {"Fa.ini", "+\r\n"},
                                     {"AApp", "+\r\n"},
                                     {"KKey", "+\r\n"},
                                     {"V", "+00FF0a\r\n"},
                                     {"KOther", "+\r\n"},
                                     {"V", "+\r\n"}},
                                    piece);
    ASSERT_TRUE(client.Login("pw"));
    Result<std::string> value = client.Get({"a.ini", "App", "Key"});
    ASSERT_TRUE(value) << value.error().message;
    // The digits 00 FF 0a, in mixed case, decode to three bytes. The explicit length is needed
    // because the first of them is NUL.
    EXPECT_EQ(*value, std::string("\0\xFF\n", 3));
    // File and application still stand from the first Get, so K is the one selection sent before
    // V.
    value = client.Get({"a.ini", "App", "Other"});
    ASSERT_TRUE(value) << value.error().message;
    // A bare "+" is an existing value of no bytes, which differs from the "-" of a missing one.
    EXPECT_EQ(*value, "");
    EXPECT_EQ(script->next, script->steps.size());
  }
}

TEST(ClientTest, RefusalsBecomeErrorsOfTheirKind) {
  auto [script, client] = Connect({{"Pbad", "-\r\n"},
                                   {"Pgood", "+\r\n"},
                                   {"Fnone.ini", "-\r\n"},
                                   {"Fa.ini", "+\r\n"},
                                   {"AApp", "+\r\n"},
                                   {"KKey", "+\r\n"},
                                   {"V", "-\r\n"},
                                   {"S", "-\r\n"}});
  Status login = client.Login("bad");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().kind, ErrorKind::kLoginRefused);
  ASSERT_TRUE(client.Login("good"));
  // The refused F ends this Get: the script has no A, K or V line before the next F.
  Result<std::string> value = client.Get({"none.ini", "App", "Key"});
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind, ErrorKind::kRefused);
  EXPECT_EQ(value.error().message, "cannot open INI file 'none.ini'");
  value = client.Get({"a.ini", "App", "Key"});
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind, ErrorKind::kRefused);
  EXPECT_EQ(value.error().message, "no key 'Key' of application 'App' in 'a.ini'");
  // The refused V leaves the three selections in force, so Size sends nothing but S.
  Result<std::uint32_t> size = client.Size({"a.ini", "App", "Key"});
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().kind, ErrorKind::kRefused);
  // The refused F was sent again for a.ini, A and K only once.
  EXPECT_EQ(script->next, script->steps.size());
}

TEST(ClientTest, LargeValuesAreWrittenInWindows) {
  ClientOptions options;
  // With chunks of 2 bytes "abcde" travels as 6162 at 0, 6364 at 2 and 65 at 4. The first W needs
  // no O line, because a new connection has no window selected.
  options.write_chunk_bytes = 2;
  auto [script, client] = Connect({{"Ff", "+\r\n"},
                                   {"Aa", "+\r\n"},
                                   {"Kk", "+\r\n"},
                                   {"W6162", "+\r\n"},
                                   {"O2", "+\r\n"},
                                   {"W6364", "+\r\n"},
                                   {"O4", "+\r\n"},
                                   {"W65", "+\r\n"},
                                   {"O", "+\r\n"},
                                   {"W78", "+\r\n"},
                                   {"O1,3", "+\r\n"},
                                   {"V", "+797A\r\n"}},
                                  1 << 20, options);
  ASSERT_TRUE(client.Set({"f", "a", "k"}, "abcde"));
  // The window still starts at 4 after the first Set, so a plain O must come before the single
  // W78; without it the byte would land at offset 4.
  ASSERT_TRUE(client.Set({"f", "a", "k"}, "x"));
  // O1,3 asks for 3 bytes from offset 1. The reply holds just two (79 7A), and a value that ends
  // early is no error.
  Result<std::string> window = client.GetWindow({"f", "a", "k"}, 1, 3);
  ASSERT_TRUE(window);
  EXPECT_EQ(*window, "yz");
  EXPECT_EQ(script->next, script->steps.size());
}

TEST(ClientTest, ListsAndNameLists) {
  auto [script, client] =
      Connect({{"Ff", "+\r\n"},
               {"V", "-\r\n"},
               {"V", std::string("+") + "4100424300" + "00\r\n"},  // "A\0BC\0\0"
               {"AA", "+\r\n"},
               {"V", "+6B00\r\n"},
               {"LC:\\", "+\r\n../\r\nfile.txt\r\nsub/\r\n\r\n"},
               {"Lb", "+\r\n\r\n"}});
  // Here "-" to V, with a file but no application selected, means a file without applications: an
  // empty list and no error.
  Result<std::vector<std::string>> apps = client.Applications("f");
  ASSERT_TRUE(apps);
  EXPECT_TRUE(apps->empty());
  // The bytes 41 00 42 43 00 00 are "A" and "BC", each ended by a NUL, with one more NUL after the
  // last. The key list further down has a single NUL and must give its one name as well.
  apps = client.Applications("f");
  ASSERT_TRUE(apps);
  EXPECT_EQ(*apps, (std::vector<std::string>{"A", "BC"}));
  Result<std::vector<std::string>> keys = client.Keys("f", "A");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{"k"});
  Result<std::vector<ListEntry>> list = client.List("C:\\");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<ListEntry>{{"..", true}, {"file.txt", false}, {"sub", true}}));
  // Raw keeps the empty line that ends a listing, so an empty listing comes back as "+" and "".
  Result<std::vector<std::string>> raw = client.Raw("Lb");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, (std::vector<std::string>{"+", ""}));
}

TEST(ClientTest, LostConnectionFailsThisAndEveryLaterCall) {
  // The script ends after K, so the V line that Get sends next finds no reply.
  auto [script, client] = Connect({{"Ff", "+\r\n"}, {"Aa", "+\r\n"}, {"Kk", "+\r\n"}});
  Result<std::string> value = client.Get({"f", "a", "k"});
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind, ErrorKind::kConnectionLost);
  const std::size_t sent = script->sent.size();
  Status again = client.MakeDirectory("x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::kConnectionLost);
  // The second call fails from the remembered error, without sending its line.
  EXPECT_EQ(script->sent.size(), sent);
}

TEST(ClientTest, MalformedRepliesAreProtocolErrors) {
  // In turn: a character that is no digit, an odd number of digits, a line starting with neither
  // "+" nor "-", and an empty line.
  for (const char* reply : {"+0G\r\n", "+ABC\r\n", "hello\r\n", "\r\n"}) {
    auto [script, client] =
        Connect({{"Ff", "+\r\n"}, {"Aa", "+\r\n"}, {"Kk", "+\r\n"}, {"V", reply}});
    Result<std::string> value = client.Get({"f", "a", "k"});
    ASSERT_FALSE(value) << reply;
    EXPECT_EQ(value.error().kind, ErrorKind::kProtocol) << reply;
  }
  ClientOptions small;
  // Two digits for each of 4096 bytes, the "+" and CR LF make 8195.
  small.max_value_bytes = 4096;  // lines up to 8195 bytes
  // The reply is 9001 bytes with no line end, so the client has to give up on the length alone.
  auto [script, client] = Connect(
      {{"Ff", "+\r\n"}, {"Aa", "+\r\n"}, {"Kk", "+\r\n"}, {"V", "+" + std::string(9000, 'A')}},
      1 << 20, small);
  Result<std::string> value = client.Get({"f", "a", "k"});
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind, ErrorKind::kProtocol);
}

TEST(ClientTest, ArgumentsThatCannotTravelAreRefusedBeforeSending) {
  // With an empty script a line that did get sent would have no step to match.
  auto [script, client] = Connect({});
  const std::string too_long(kMaxNameLength + 1, 'x');
  EXPECT_EQ(client.Get({"a\nb", "A", "K"}).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Get({"f", "A\r", "K"}).error().kind, ErrorKind::kInvalidArgument);
  // The length 2 keeps the NUL inside the key; without it the string would be just "K".
  EXPECT_EQ(client.Get({"f", "A", std::string("K\0", 2)}).error().kind,
            ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Get({too_long, "A", "K"}).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Set({"f", "", "K"}, "v").error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Set({"f", "A", ""}, "v").error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Delete({"f", "", ""}).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Keys("f", "").error().kind, ErrorKind::kInvalidArgument);
  // Sent as it is, this password would end the P line early and turn Q into a command of its own.
  EXPECT_EQ(client.Login("a\nQ").error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(client.Raw("V\nQ").error().kind, ErrorKind::kInvalidArgument);
  EXPECT_TRUE(script->sent.empty());
}

}  // namespace
}  // namespace morvalen::client
