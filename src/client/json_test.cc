/*
 * Compares JsonString, IsUtf8 and JsonValue with literal expectations, mostly at the borders of
 * valid UTF-8.
 */
#include "client/json.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

TEST(JsonTest, StringsEscapeAndReplaceWhatIsNotUtf8) {
  // Some literals are split because a hex escape takes in every hex digit that follows, and the
  // letter b is one.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\n\r\t\x01\x7f\0", 6), R"("\n\r\t\u0001\u007f\u0000")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(JsonTest, Utf8Validity) {
  // ED 9F BF is the last code point before the surrogates, and F4 8F BF BF is U+10FFFF, the
  // highest one.
  for (const char* good : {"", "abc", "\xC3\xA9", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(IsUtf8(good)) << good;
  }
  // In order: a lone continuation byte, a cut-off sequence, an overlong form, a surrogate, a value
  // above U+10FFFF, an impossible first byte, and a second byte that is no continuation.
  for (const char* bad : {"\x80", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\xC3\x28"}) {
    EXPECT_FALSE(IsUtf8(bad)) << bad;
  }
  EXPECT_EQ(JsonValue("A\n"), R"({"hex":"410A","text":"A\n"})");
  EXPECT_EQ(JsonValue("\xFE"), R"({"hex":"FE","text":null})");
}

}  // namespace
}  // namespace morvalen::client
