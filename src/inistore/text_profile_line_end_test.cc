// Edits of a text file whose last line has no line end: the line a new line follows keeps its
// text, a CR at its end included.
#include <gtest/gtest.h>

#include <string>

#include "inistore/text_profile.h"

namespace morvalen {
namespace {

struct LastLineCase {
  std::string file;
  std::string application;  // of the entry put
  std::string key;
  std::string written;  // the whole new file
};

TEST(TextProfileLastLineTest, PutAfterALastLineWithoutLineEnd) {
  const LastLineCase cases[] = {
      {"[S]\na=\r", "N", "k", "[S]\na=\r\r\n[N]\nk=v"},  // found by fuzz_text_profile
      {"[S]\na=\r", "S", "k", "[S]\na=\r\r\nk=v"},
      {"[S]\r\na=\r", "N", "k", "[S]\r\na=\r\r\n[N]\r\nk=v"},
      {"[S]\na=1", "N", "k", "[S]\na=1\n[N]\nk=v"},
      {"[S]\r\na=1", "S", "k", "[S]\r\na=1\r\nk=v"},
  };
  for (const LastLineCase& c : cases) {
    auto profile = TextProfile::Parse(c.file);
    ASSERT_NE(profile, nullptr);
    const auto before = profile->Find("S", "a");
    ASSERT_TRUE(before.has_value());
    std::string out;
    ASSERT_EQ(profile->Put(c.application, c.key, "v", out), EditResult::kChanged) << c.file;
    EXPECT_EQ(out, c.written) << c.file;
    auto changed = TextProfile::Parse(out);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->Find("S", "a"), before) << c.file;
    EXPECT_EQ(changed->Find(c.application, c.key), "v") << c.file;
  }
}

}  // namespace
}  // namespace morvalen
