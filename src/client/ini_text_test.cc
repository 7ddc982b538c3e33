/*
 * Pins the INI text format from both sides: exact lines for chosen keys and values, a round trip
 * through FormatIniText and ParseIniText, a hand-written text with spellings the writer does not
 * produce, and the errors for refused input. Values with NUL bytes are built with an explicit
 * length, because a plain literal would stop at the first NUL.
 */
#include "client/ini_text.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

// Byte 0 comes first, so substr(1) on the result drops exactly the NUL.
std::string AllBytes() {
  std::string all;
  // Counts in an int: an 8-bit counter could not reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

TEST(IniTextTest, WritesEachFormWhereItReadsBackIdentical) {
  // Four bytes that are plain text stay raw ("abcd"), while three NUL bytes cannot be a number and
  // are escaped. Values that themselves look like an encoded string or a number are quoted, since
  // the reader would otherwise decode them.
  const struct {
    std::string key, value, line;
  } cases[] = {
      {"Title", "My application", "Title=My application"},
      {"Path", "\"C:\\temp\\new\"", "Path=\"C:\\temp\\new\""},
      {"Port", std::string("\xE8\x0D\0\0", 4), "Port=u32:3560"},
      {"Text4", "abcd", "Text4=abcd"},
      {"Empty", "", "Empty="},
      {"Pass", std::string(3, '\0'), "Pass=$'\\x00\\x00\\x00'"},
      {"a=b", "1", "$'a=b'=1"},
      {"Lead", " x", "Lead=$' x'"},
      {"Quote", "$'x'", "Quote=$'$\\'x\\''"},
      {"Num", "u32:5", "Num=$'u32:5'"},
      {";c", "v", "$';c'=v"},
      {"Lines", "a\r\nb\tc\\", "Lines=$'a\\r\\nb\\tc\\\\'"},
      {"High", "\x80\xFF", "High=\x80\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryLine(c.key, c.value), c.line) << c.key;
  EXPECT_EQ(SectionLine("Display"), "[Display]");
  EXPECT_EQ(SectionLine(" MyApp"), "[$' MyApp']");
  EXPECT_EQ(SectionLine("a]b"), "[$'a]b']");
}

TEST(IniTextTest, AnythingRoundTrips) {
  // The names collide with the syntax on purpose: a section called [x], a key that starts like a
  // comment and one that starts like an encoded string. The second section's name and first key
  // hold every byte but NUL, the value beside them every byte.
  std::vector<IniSection> sections{
      {"$SYS", {{"ServerPort", std::string("\xE8\x0D\0\0", 4)}, {"Password", ""}}},
      {AllBytes().substr(1), {{AllBytes().substr(1), AllBytes()}, {"k", " ; not a comment "}}},
      {"[x]", {{"#k", "u32:4294967296"}, {"$'k", "$'v"}}},
  };
  Result<std::vector<IniEntry>> entries = ParseIniText(FormatIniText(sections));
  ASSERT_TRUE(entries) << entries.error().message;
  std::vector<IniEntry> expected;
  // Flattened in the order in which ParseIniText appends, since the comparison covers order too.
  for (const IniSection& s : sections) {
    for (const auto& [key, value] : s.entries) expected.push_back({s.name, key, value});
  }
  EXPECT_EQ(*entries, expected);
}

TEST(IniTextTest, ReadsHandWrittenText) {
  // Mixes CR LF and LF, starts with a byte-order mark and ends without a line end, so both edges
  // of the text are covered.
  const std::string text =
      "\xEF\xBB\xBF; written by hand\r\n"
      "[Display]\r\n"
      "  Title = My application  \r\n"
      "Colour=#FF0000\r\n"
      "\n"
      "# comment\n"
      "[$SYS]\n"
      "ServerPort=u32:3560\n"
      "Big=u32:4294967296\n"
      "Password=$'\\x00\\x00\\x00'\n"
      "[Display]\n"
      "Title=second, not read\n"
      "Extra=a = b ; c\n"
      "[$' MyApp']\n"
      "$'a=b' = 1\n"
      "Odd=$'x' y";
  Result<std::vector<IniEntry>> entries = ParseIniText(text);
  ASSERT_TRUE(entries) << entries.error().message;
  // The second [Display] adds Extra but not its Title, which the first one already set. The number
  // that is too large and $'x' y come back as typed.
  const std::vector<IniEntry> expected{
      {"Display", "Title", "My application"},
      {"Display", "Colour", "#FF0000"},
      {"$SYS", "ServerPort", std::string("\xE8\x0D\0\0", 4)},
      {"$SYS", "Big", "u32:4294967296"},
      {"$SYS", "Password", std::string(3, '\0')},
      {"Display", "Extra", "a = b ; c"},
      {" MyApp", "a=b", "1"},
      {" MyApp", "Odd", "$'x' y"},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(IniTextTest, RefusesWhatCannotBeAppliedExactly) {
  // The expected numbers show that lines count from 1. "[]" is refused at the header itself,
  // before the entry below it is reached.
  const struct {
    std::string text, message;
  } cases[] = {
      {"[A]\nno equals sign\n", "line 2: neither"},
      {"k=v\n[A]\n", "line 1: entry before the first section header"},
      {"[A]\n=v\n", "line 2: empty key"},
      {"[A\n", "line 1: section header without ']'"},
      {"[]\nk=v\n", "line 1: empty section name"},
      {"[A]\nk=$'\\q'\n", "line 2: bad escape"},
      {"[$'\\x4']\n", "line 1: bad encoded section name"},
      {"[A]\n$'k'v=1\n", "line 2: no '=' after the encoded key"},
      {std::string("[A]\nk=a\0b\n", 10), "line 2: NUL byte"},
  };
  for (const auto& c : cases) {
    Result<std::vector<IniEntry>> entries = ParseIniText(c.text);
    ASSERT_FALSE(entries) << c.text;
    EXPECT_EQ(entries.error().kind, ErrorKind::kInvalidArgument);
    EXPECT_TRUE(entries.error().message.starts_with(c.message)) << entries.error().message;
  }
}

TEST(IniTextTest, EmptyTextHasNoEntries) {
  Result<std::vector<IniEntry>> entries = ParseIniText("");
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  EXPECT_EQ(FormatIniText({}), "");
  // A section without entries still gets its header, and no blank line follows the last section.
  EXPECT_EQ(FormatIniText({{"A", {}}, {"B", {{"k", "v"}}}}), "[A]\n\n[B]\nk=v\n");
}

}  // namespace
}  // namespace morvalen::client
