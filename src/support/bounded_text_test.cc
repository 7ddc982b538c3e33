/*
 * Assigns to one field repeatedly, so that each step also shows that the length and cut mark of
 * the text before do not linger.
 */
#include "support/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

namespace morvalen {
namespace {

TEST(BoundedTextTest, CutsAtCapacityAndAtTheFirstNul) {
  BoundedText<512> field;
  const std::string long_text(600, 'x');
  field.Assign(long_text);
  EXPECT_EQ(field.View(), long_text.substr(0, 512));
  EXPECT_TRUE(field.cut());
  field.Assign(long_text.substr(0, 512));
  EXPECT_FALSE(field.cut());
  // The length is judged up to the NUL: 512 bytes fit exactly, and losing "more" does not count as
  // a cut.
  field.Assign(long_text.substr(0, 512) + '\0' + "more");
  EXPECT_FALSE(field.cut());

  field.Assign(std::string_view("ab\0cd", 5));
  EXPECT_EQ(field.View(), "ab");

  field.Assign("  Mixed Case\xff");
  EXPECT_EQ(field.View(), "  Mixed Case\xff");

  field.Assign("");
  EXPECT_TRUE(field.empty());
}

}  // namespace
}  // namespace morvalen
