/*
 * Checks the shell's text handling without a server: splitting a line into words, recognising,
 * suggesting and completing command names, and printing the help. The last test ties these to the
 * subcommand table, so a change to that table usually means changing the literal lists and help
 * text here as well.
 */
#include "client/shell.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "client/line_editor.h"

namespace morvalen::client {
namespace {

using Words = std::vector<std::string>;

TEST(ShellTest, SplitsWordsWithQuotesAndKeepsBackslashes) {
  // Quotes only join text to the current word: it"'s" gives it's, because the single quote inside
  // double quotes is plain text. An empty pair still makes a word, which is how an empty value can
  // be stored.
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
  // Names match by exact case, and "load" and "shell" are in the table but not marked for use
  // inside the shell.
  for (const char* word : {"Ls", "V", "Fapp.ini", "load", "shell", "getx", ""}) {
    EXPECT_FALSE(IsShellCommand(word)) << word;
  }
  // A suggestion needs a distance below 3 and also below the typed word's length. "dupm" is one
  // swap from "dump", while "x" is 2 from "ls" but has length 1, so it gets none.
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

TEST(ShellTest, HelpCompletionAndParserFollowTheCommandTable) {
  EXPECT_EQ(ShellHelp(),
            "Commands (COMMAND --help tells more):\n"
            "  get FILE APP KEY          print a value (--hex)\n"
            "  set FILE APP KEY VALUE    store a value (--hex, --u32 N)\n"
            "  del FILE APP [KEY]        delete a key or a whole application\n"
            "  apps FILE                 list the applications of an INI file\n"
            "  keys FILE APP             list the keys of an application\n"
            "  dump FILE [APP]           print an INI file as text (--format ini|lines|sh)\n"
            "  ls [PATH]                 list a directory, a pattern, an entry or the drives\n"
            "  mkdir [-p] PATH           make a directory\n"
            "  mv OLD NEW                rename or move (into NEW when it is a directory)\n"
            "  rm PATH                   delete a file or an empty directory\n"
            "  post EVENT                post a named event\n"
            "  :LINE or raw LINE         send one protocol line (such as :V) and print the reply\n"
            "  help, quit, exit\n");
  // Table order comes first, then the shell's own words; SuggestCommand keeps the earliest of
  // equally close names, so the order affects its answers.
  EXPECT_EQ(ShellWords(), (Words{"get", "set", "del", "apps", "keys", "dump", "ls", "mkdir", "mv",
                                 "rm", "post", "help", "raw", "quit", "exit"}));

  // The tool's parser has every subcommand of the table, in its order; a shell line's parser
  // only those the shell runs.
  for (const bool interactive : {false, true}) {
    CLI::App app;
    Request request;
    AddCommands(app, request, interactive);
    Words names;
    // The empty filter asks CLI11 for the subcommands that were added; the overload without an
    // argument gives those found by a parse, and nothing is parsed here.
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    Words expected;
    for (const Subcommand& command : Subcommands()) {
      if (!interactive || command.in_shell) expected.emplace_back(command.name);
    }
    EXPECT_EQ(names, expected) << interactive;
  }
  EXPECT_EQ(FindSubcommand("load")->reads_input, true);
  EXPECT_EQ(FindSubcommand("get")->run != nullptr, true);
  EXPECT_EQ(FindSubcommand("shell")->run, nullptr);
  // RunShellLine recognises "raw" as a protocol line before it looks up subcommands, so the table
  // has no entry for it.
  EXPECT_EQ(FindSubcommand("raw"), nullptr);
  EXPECT_EQ(FindSubcommand("Get"), nullptr);
  Request load, piped, plain;
  load.command = "load";
  piped.command = plain.command = "set";
  piped.from_stdin = true;
  // Input can be needed because of the command itself, or because the request asks for it with
  // from_stdin.
  EXPECT_TRUE(NeedsInput(load));
  EXPECT_TRUE(NeedsInput(piped));
  EXPECT_FALSE(NeedsInput(plain));
}

}  // namespace
}  // namespace morvalen::client
