#include "inistore/text_profile.h"
#include "support/ini_text_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace morvalen {
namespace {

using namespace std::string_literals;

std::shared_ptr<const TextProfile> MustParse(const std::string& text) {
  auto profile = TextProfile::Parse(text);
  EXPECT_NE(profile, nullptr) << text;
  return profile;
}

TEST(TextProfileTest, ReadsEntriesByTheLineRules) {
  struct Case {
    std::string file, application, key;
    std::optional<std::string> value;
  } const kCases[] = {
      {"[S]\nk = v \n", "S", "k", "v"},
      {"[S]\na = b ; c\n", "S", "a", "b ; c"},
      {"[S]\n\tk\t=\tv w\t\n", "S", "k", "v w"},
      {"[S]\nk=\n", "S", "k", ""},
      {"[S]\nk=   \n", "S", "k", ""},
      {"[S]\nk=$'a\\x00b\\n\\r\\t\\\\\\''\n", "S", "k", "a\0b\n\r\t\\'"s},
      {"[S]\nk = $'  padded '  \n", "S", "k", "  padded "},
      {"[S]\nk=$'a' b\n", "S", "k", "$'a' b"},
      {"[S]\nk=$'open\n", "S", "k", "$'open"},
      {"[S]\nk=$'bad\\q'\n", "S", "k", std::nullopt},
      {"[S]\nk=$'\\x4'\n", "S", "k", std::nullopt},
      {"[S]\nk=u32:3560\n", "S", "k", "\xE8\x0D\0\0"s},
      {"[S]\nk=u32:4294967295\n", "S", "k", "\xFF\xFF\xFF\xFF"s},
      {"[S]\nk=u32:4294967296\n", "S", "k", "u32:4294967296"},
      {"[S]\nk=u32:\n", "S", "k", "u32:"},
      {"[S]\nk=u32:12x\n", "S", "k", "u32:12x"},
      {"[S]\nPath = \"C:\\temp\\new\"\n", "S", "Path", "\"C:\\temp\\new\""},
      {"[S]\nk=a=b\n", "S", "k", "a=b"},
      {"k=top\n[S]\n", "S", "k", std::nullopt},
      {"[S]\nk=1\n[T]\n[S]\nk=2\nj=3\n", "S", "k", "1"},
      {"[S]\nk=1\n[T]\n[S]\nk=2\nj=3\n", "S", "j", "3"},
      {"[ S ]\nk=1", "S", "k", "1"},
      {"[$' MyApp']\n$'a=b'=1\n", " MyApp", "a=b", "1"},
      {"[$' MyApp']\n $'a=b' = 1\n", " MyApp", "a=b", "1"},
      {"[a]b]\nk=1\n", "a]b", "k", "1"},
      {"[$'a]b']\nk=1\n", "a]b", "k", "1"},
      {"\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1"},
      {"\xEF\xBB\xBF  [S]\r\nk=1\r\n", "S", "k", "1"},
      {"[S]\r\nk=v\r\n", "S", "k", "v"},
      {"[S]\nk=v\r", "S", "k", "v\r"},
      {"[S]\nk\xC3\xA9=\xE2\x82\xAC\n", "S", "k\xC3\xA9", "\xE2\x82\xAC"},
      {"[S\nk=1\n", "S", "k", std::nullopt},
      {"[]\nk=1\n", "", "k", std::nullopt},
      {"[S]\n=v\n", "S", "", std::nullopt},
      {"[S]\n; k=1\n# k=2\n", "S", "k", std::nullopt},
      {"[S]\nK=1\n", "S", "k", std::nullopt},
      {"[S]\n$'k\\z'=1\nk=2\n", "S", "k", "2"},
      {"[S]\n$'k'x=1\n", "S", "k", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto profile = MustParse(c.file);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->Find(c.application, c.key), c.value);
  }
}

TEST(TextProfileTest, RefusesNul) { EXPECT_EQ(TextProfile::Parse("[S]\nk=\0\n"s), nullptr); }

TEST(TextProfileTest, ListsNamesOnceInOrderOfFirstOccurrence) {
  const auto profile =
      MustParse("a=0\n[B]\nx=1\ny=2\n[]\nz=9\n[A]\n[B]\nz=3\nx=4\n[$'']\n[C\n[ ]\nw=1\n");
  EXPECT_EQ(profile->Applications(), (std::vector<std::string_view>{"B", "A"}));
  EXPECT_EQ(profile->Keys("B"), (std::vector<std::string_view>{"x", "y", "z"}));
  EXPECT_TRUE(profile->Keys("A").empty());
  EXPECT_TRUE(profile->Keys("missing").empty());
}

struct EditCase {
  const char* name;
  std::string before;
  enum { kPut, kDeleteKey, kDeleteApp } op;
  std::string application, key, value;
  std::string after;
};

TEST(TextProfileTest, EditsChangeOnlyTheirLines) {
  const EditCase kCases[] = {
      {"update keeps spacing", "[S]\nk = old  \n", EditCase::kPut, "S", "k", "new",
       "[S]\nk = new  \n"},
      {"update empty value", "[S]\nk =\n", EditCase::kPut, "S", "k", "v", "[S]\nk =v\n"},
      {"update first of duplicates", "[S]\nk=1\nk=2\n", EditCase::kPut, "S", "k", "3",
       "[S]\nk=3\nk=2\n"},
      {"update encoded", "[S]\nk = $'\\x01'  ; x\r\n", EditCase::kPut, "S", "k", "plain",
       "[S]\nk = plain\r\n"},
      {"update keeps CR LF", "[S]\r\nk=$'a'\r\n", EditCase::kPut, "S", "k", "b", "[S]\r\nk=b\r\n"},
      {"new key after last entry", "[S]\na=1\n; c\n\n[T]\n", EditCase::kPut, "S", "b", "2",
       "[S]\na=1\nb=2\n; c\n\n[T]\n"},
      {"new key in first occurrence", "[S]\na=1\n[T]\n[S]\nc=3\n", EditCase::kPut, "S", "b", "2",
       "[S]\na=1\nb=2\n[T]\n[S]\nc=3\n"},
      {"new key in empty section", "[S]\n; c\n[T]\n", EditCase::kPut, "S", "b", "2",
       "[S]\nb=2\n; c\n[T]\n"},
      {"new key at open end", "[S]\na=1", EditCase::kPut, "S", "b", "2", "[S]\na=1\nb=2"},
      {"new key uses CR LF", "[S]\r\na=1\r\n", EditCase::kPut, "S", "b", "2",
       "[S]\r\na=1\r\nb=2\r\n"},
      {"tie uses LF", "[S]\r\na=1\n", EditCase::kPut, "S", "b", "2", "[S]\r\na=1\nb=2\n"},
      {"new section in empty file", "", EditCase::kPut, "N", "k", "v", "[N]\nk=v\n"},
      {"new section at end", "[S]\na=1\n", EditCase::kPut, "N", "k", "v", "[S]\na=1\n[N]\nk=v\n"},
      {"new section at open end", "[S]\na=1", EditCase::kPut, "N", "k", "v", "[S]\na=1\n[N]\nk=v"},
      {"new section CR LF", "; only\r\n", EditCase::kPut, "N", "k", "v",
       "; only\r\n[N]\r\nk=v\r\n"},
      {"new encoded names", "", EditCase::kPut, " App", "a=b", "\x01",
       "[$' App']\n$'a=b'=$'\\x01'\n"},
      {"number form", "[S]\nk=1\n", EditCase::kPut, "S", "k", "\xE8\x0D\0\0"s, "[S]\nk=u32:3560\n"},
      {"delete all lines of key", "[S]\nk=1\n[T]\nk=9\n[S]\nk=2\nj=3\n", EditCase::kDeleteKey, "S",
       "k", "", "[S]\n[T]\nk=9\n[S]\nj=3\n"},
      {"delete last line", "[S]\na=1\nk=2", EditCase::kDeleteKey, "S", "k", "", "[S]\na=1\n"},
      {"delete application", "; top\n[S]\na=1\n; c\n[T]\nb=2\n[S]\nc=3\n", EditCase::kDeleteApp,
       "S", "", "", "; top\n[T]\nb=2\n"},
      {"delete application up to empty header", "[S]\na=1\n[]\nb=2\n", EditCase::kDeleteApp, "S",
       "", "", "[]\nb=2\n"},
  };
  for (const EditCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto profile = MustParse(c.before);
    std::string out;
    EditResult result = EditResult::kRefused;
    switch (c.op) {
      case EditCase::kPut:
        result = profile->Put(c.application, c.key, c.value, out);
        break;
      case EditCase::kDeleteKey:
        result = profile->DeleteKey(c.application, c.key, out);
        break;
      case EditCase::kDeleteApp:
        result = profile->DeleteApplication(c.application, out);
        break;
    }
    if (c.before == c.after) {
      EXPECT_EQ(result, EditResult::kUnchanged);
      continue;
    }
    ASSERT_EQ(result, EditResult::kChanged);
    EXPECT_EQ(out, c.after);
  }
}

TEST(TextProfileTest, UnchangedEditsWriteNothing) {
  const auto profile = MustParse("[S]\nk=v\n");
  std::string out;
  EXPECT_EQ(profile->Put("S", "k", "v", out), EditResult::kUnchanged);
  EXPECT_EQ(profile->DeleteKey("S", "x", out), EditResult::kUnchanged);
  EXPECT_EQ(profile->DeleteKey("X", "k", out), EditResult::kUnchanged);
  EXPECT_EQ(profile->DeleteApplication("X", out), EditResult::kUnchanged);
}

TEST(TextProfileTest, WritesTheFormThatReadsBackIdentical) {
  struct Case {
    std::string value, text;
  } const kCases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"abcd", "abcd"},
      {"\x01\x02\x03\x04", "u32:67305985"},
      {" lead", "$' lead'"},
      {"trail\t", "$'trail\\t'"},
      {"$'x'", "$'$\\'x\\''"},
      {"u32:1", "$'u32:1'"},
      {"u32:x", "u32:x"},
      {"a\\b", "a\\b"},
      {"\x7F", "$'\\x7F'"},
      {"\xFF\xFE", "\xFF\xFE"},
      {"a\nb", "$'a\\nb'"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ini_text::ValueText(c.value), c.text) << c.value;
  EXPECT_EQ(ini_text::KeyText("key"), "key");
  for (const char* key : {"a=b", ";k", "#k", "[k", "$'k", " k", "k "}) {
    EXPECT_EQ(ini_text::KeyText(key).substr(0, 2), "$'") << key;
  }
  EXPECT_EQ(ini_text::SectionText("S"), "[S]");
  EXPECT_EQ(ini_text::SectionText("a]b"), "[$'a]b']");
}

std::string RandomBytes(std::mt19937& rng, std::size_t max, bool allow_nul) {
  static const std::string kTricky[] = {" ",  "=",    "]",     "[",    ";",   "#",
                                        "$'", "u32:", "u32:7", "\r",   "\n",  "\r\n",
                                        "\\", "'",    "\t",    "\x7F", "\xFF"};
  std::string s;
  const std::size_t n = std::uniform_int_distribution<std::size_t>(0, max)(rng);
  while (s.size() < n) {
    if (rng() % 3 == 0) {
      s += kTricky[rng() % std::size(kTricky)];
    } else {
      s += static_cast<char>(rng() % 256);
    }
  }
  if (!allow_nul) std::replace(s.begin(), s.end(), '\0', 'N');
  return s;
}

TEST(TextProfileTest, AnyNamesAndValuesRoundTrip) {
  std::mt19937 rng(42);
  std::string file = "; hand written\n[Fixed]\nkeep = this \n";
  std::map<std::pair<std::string, std::string>, std::string> expected;
  for (int i = 0; i < 400; ++i) {
    std::string application = RandomBytes(rng, 12, false);
    std::string key = RandomBytes(rng, 12, false);
    if (application.empty() || key.empty()) continue;
    const std::string value = RandomBytes(rng, 40, true);
    const auto profile = MustParse(file);
    ASSERT_NE(profile, nullptr);
    std::string out;
    const EditResult result = profile->Put(application, key, value, out);
    if (result == EditResult::kChanged) file = out;
    expected[{application, key}] = value;
  }
  const auto profile = MustParse(file);
  ASSERT_NE(profile, nullptr);
  for (const auto& [item, value] : expected) {
    EXPECT_EQ(profile->Find(item.first, item.second), value);
  }
  EXPECT_EQ(profile->Find("Fixed", "keep"), "this");
  EXPECT_EQ(file.substr(0, 30), "; hand written\n[Fixed]\nkeep = ");
}

}  // namespace
}  // namespace morvalen
