/*
 * Checks both directions of the name list, including values that lack one or both closing NUL
 * bytes.
 */
#include "client/name_list.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

using Names = std::vector<std::string>;

TEST(NameListTest, ParsesListsAndToleratesMissingTerminators) {
  // The lengths are given because the values hold NUL bytes. The row with x and y shows that an
  // empty name in the middle does not end the list.
  const struct {
    std::string value;
    Names names;
  } cases[] = {
      {std::string("a\0bc\0\0", 6), {"a", "bc"}},
      {std::string("a\0bc\0", 5), {"a", "bc"}},
      {std::string("a\0bc", 4), {"a", "bc"}},
      {std::string("\0", 1), {}},
      {"", {}},
      {std::string("x\0\0y\0\0", 6), {"x", "y"}},
      {std::string("\xff \t\0", 4), {"\xff \t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNameList(c.value), c.names) << c.value;
}

TEST(NameListTest, FormatReadsBack) {
  const Names names{"$SYS", " lead", "\x80\x01"};
  // The 15 bytes are 5 for "$SYS", 6 for " lead" and 3 for the last name, each with its NUL, and
  // the closing NUL.
  EXPECT_EQ(FormatNameList(names), std::string("$SYS\0 lead\0\x80\x01\0\0", 15));
  EXPECT_EQ(ParseNameList(FormatNameList(names)), names);
  EXPECT_EQ(FormatNameList({}), std::string(1, '\0'));
}

}  // namespace
}  // namespace morvalen::client
