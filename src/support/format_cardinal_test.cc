/*
 * Checks number fields against a table of values and widths, among them fields too narrow for the
 * number and a width of 0, and checks that the bytes past the field stay untouched.
 */
#include "support/format_cardinal.h"

#include <gtest/gtest.h>

#include <string>

namespace morvalen {
namespace {

struct FormatCase {
  std::uint32_t value;
  std::uint32_t width;
  std::string field;
};

TEST(FormatCardinalTest, WritesExactlyTheFieldRightAligned) {
  // For 345 in width 2, the right position takes 5 and leaves 34; that still has two digits, so
  // the leftmost position becomes "*".
  const FormatCase cases[] = {
      {7, 3, "  7"},
      {0, 1, "0"},
      {123, 5, "  123"},
      {10, 1, "*"},
      {345, 2, "*5"},
      {4294967295u, 16, "      4294967295"},
      {4294967295u, 10, "4294967295"},
      {4294967295u, 9, "*94967295"},
      {100, 3, "100"},
      {0, 4, "   0"},
      {12, 0, ""},
  };
  for (const FormatCase& c : cases) {
    // Sentinels around the field show that nothing outside it is touched.
    std::string buffer(20, '#');
    FormatCardinal(c.value, std::span<char>(buffer).first(c.width), c.width);
    EXPECT_EQ(buffer.substr(0, c.width), c.field) << c.value << " in " << c.width;
    EXPECT_EQ(buffer.substr(c.width), std::string(20 - c.width, '#')) << c.value;
  }
}

TEST(FormatCardinalTest, FormatByteWidensTheValue) {
  std::string buffer(4, '#');
  // The buffer is exactly as long as the field, the least that the precondition allows.
  FormatByte(255, buffer, 4);
  EXPECT_EQ(buffer, " 255");
}

}  // namespace
}  // namespace morvalen
