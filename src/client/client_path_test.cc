/*
 * Checks the path functions on a table of paths with either separator, with and without a
 * designator, and then on single calls for drive letters, roots, wildcards and joining.
 */
#include "client/client_path.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

TEST(ClientPathTest, PartsOfPaths) {
  const struct {
    const char* path;
    const char* parent;
    const char* last;
    const char* trimmed;
  } cases[] = {
      {"C:/a/b", "C:/a", "b", "C:/a/b"}, {"C:\\a\\b\\", "C:\\a", "b", "C:\\a\\b"},
      {"C:/a", "C:/", "a", "C:/a"},      {"c:a", "c:", "a", "c:a"},
      {"a.ini", "", "a.ini", "a.ini"},   {"/x", "/", "x", "/x"},
      {"C:/", "C:/", "", "C:/"},         {"a/b//", "a", "b", "a/b"},
  };
  for (const auto& c : cases) {
    // The streamed path names the failing row, since one loop serves the whole table.
    EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
    EXPECT_EQ(TrimSeparators(c.path), c.trimmed) << c.path;
  }
  EXPECT_EQ(DriveLetter("q:/x"), 'Q');
  EXPECT_EQ(DriveLetter("1:/x"), std::nullopt);
  EXPECT_TRUE(IsDriveRoot("C:") && IsDriveRoot("C:\\") && !IsDriveRoot("C:/a"));
  EXPECT_TRUE(IsVirtualRoot("") && IsVirtualRoot("\\") && !IsVirtualRoot("C:"));
  EXPECT_TRUE(HasWildcards("C:/a/*.ini") && !HasWildcards("C:/*/a"));
  EXPECT_EQ(JoinPath("C:", "f"), "C:f");
  EXPECT_EQ(JoinPath("C:/d", "f"), "C:/d/f");
  EXPECT_EQ(JoinPath("C:/", "f"), "C:/f");
}

}  // namespace
}  // namespace morvalen::client
