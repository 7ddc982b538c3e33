#include "client/shell.h"

#include <gtest/gtest.h>

#include "client/line_editor.h"

namespace morvalen::client {
namespace {

using Words = std::vector<std::string>;

TEST(ShellTest, SplitsWordsWithQuotesAndKeepsBackslashes) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"get app.ini App Key", {"get", "app.ini", "App", "Key"}},
      {"  ls\tC:\\DATA\\  ", {"ls", "C:\\DATA\\"}},
      {"set f 'My App' \"two words\"", {"set", "f", "My App", "two words"}},
      {"set f A K ''", {"set", "f", "A", "K", ""}},
      {"set f A K it\"'s\"", {"set", "f", "A", "K", "it's"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Result<Words> words = SplitWords(c.line);
    ASSERT_TRUE(words) << c.line;
    EXPECT_EQ(*words, c.words) << c.line;
  }
  EXPECT_FALSE(SplitWords("set f A K 'open"));
}

TEST(ShellTest, CommandNamesSuggestionsAndCompletion) {
  for (const char* word :
       {"get", "set", "del", "apps", "keys", "dump", "ls", "mkdir", "mv", "rm", "post"}) {
    EXPECT_TRUE(IsShellCommand(word)) << word;
  }
  for (const char* word : {"Ls", "V", "Fapp.ini", "load", "shell", "getx", ""}) {
    EXPECT_FALSE(IsShellCommand(word)) << word;
  }
  const struct {
    const char* word;
    const char* suggestion;
  } cases[] = {{"dupm", "dump"}, {"gte", "get"}, {"mkdri", "mkdir"}, {"quti", "quit"},
               {"frob", ""},     {"pwd", ""},    {"x", ""},          {"Fapp.ini", ""}};
  for (const auto& c : cases) EXPECT_EQ(SuggestCommand(c.word), c.suggestion) << c.word;

  const std::vector<std::string> words{"del", "dump", "get", "mkdir", "mv"};
  EXPECT_EQ(CompleteWord(words, "du").common, "dump");
  EXPECT_EQ(CompleteWord(words, "m").common, "m");
  EXPECT_EQ(CompleteWord(words, "m").candidates, (Words{"mkdir", "mv"}));
  EXPECT_TRUE(CompleteWord(words, "x").candidates.empty());
}

}  // namespace
}  // namespace morvalen::client
