/*
 * Checks how a client's name is combined with a working directory, purely as text and without a
 * file system. A table covers the joining rules and the virtual-root result; the other tests cover
 * the side effects on the caller's name and the cut mark that tells callers to refuse a path.
 */
#include "fscmd/path_resolution.h"

#include <gtest/gtest.h>

#include <string>

namespace morvalen {
namespace {

// `root` is the expected return value, true when the result has at most one character.
struct ResolveCase {
  std::string base;
  std::string name;
  std::string result;
  bool root;
};

TEST(ResolvePathTest, Table) {
  // For "C:\OS2" and ".." the scan runs back to the separator at index 2, keeps "C:" and adds "\".
  // For "C:\" it reaches index 0, keeps nothing, and the added "\" is the virtual root.
  const ResolveCase cases[] = {
      {"C:\\OS2\\", "DLL", "C:\\OS2\\DLL", false},
      {"C:\\OS2\\", "DLL\\", "C:\\OS2\\DLL\\", false},
      {"C:\\OS2\\", "DLL/", "C:\\OS2\\DLL\\", false},
      {"C:\\OS2\\", "", "C:\\OS2\\", false},
      {"C:\\OS2\\", ".", "C:\\OS2\\", false},
      {"C:\\OS2\\", "..", "C:\\", false},
      {"C:\\OS2\\DLL\\", "..", "C:\\OS2\\", false},
      {"C:\\OS2", "..", "C:\\", false},
      {"C:\\", "..", "\\", true},
      {"C:\\OS2\\", "\\TMP", "C:\\TMP", false},
      {"C:\\OS2\\", "/TMP", "C:/TMP", false},
      {"C:\\OS2\\", "D:\\DATA", "D:\\DATA", false},
      {"C:\\OS2\\", "D:", "D:", false},
      {"C:\\OS2\\", "..\\BIN", "C:\\OS2\\..\\BIN", false},
      {"C:\\OS2\\", "*.INI", "C:\\OS2\\*.INI", false},
      {"\\", "C:\\", "C:\\", false},
      {"\\", "", "\\", true},
      {"\\", "OS2", "\\OS2", false},
      {"\\", "\\TMP", "\\\\TMP", false},
      {"C:\\OS2\\", "\\", "C:\\OS2\\\\", false},
      {"\\", "..", "\\", true},  // ".." at the virtual root stays there
      {"\\", "..\\", "\\", true},
      {"", "x", "x", true},             // one character: counts as the root, like the empty path
      {"C:\\", " x", "C:\\ x", false},  // leading blanks are part of the name
      {"c:\\os2\\", "Dll", "c:\\os2\\Dll", false},  // case is kept
  };
  for (const ResolveCase& c : cases) {
    const Field base(c.base);
    Field name(c.name);
    Field result;
    EXPECT_EQ(ResolvePath(base, name, result), c.root) << c.base << " + " << c.name;
    EXPECT_EQ(result.View(), c.result) << c.base << " + " << c.name;
  }
}

TEST(ResolvePathTest, RemovesOneTrailingSeparatorFromTheName) {
  const Field base("C:\\OS2\\");
  Field name("DLL\\");
  Field result;
  ResolvePath(base, name, result);
  EXPECT_EQ(name.View(), "DLL");
  // Only one of the two separators goes; the other stays part of the name.
  Field twice("DLL\\\\");
  ResolvePath(base, twice, result);
  EXPECT_EQ(twice.View(), "DLL\\");
}

TEST(ResolvePathTest, ResultsAreCutAt512) {
  const Field base("C:\\" + std::string(505, 'd') + "\\");  // 509 characters
  Field name("abcdef\\");
  Field result;
  ResolvePath(base, name, result);
  EXPECT_EQ(result.size(), 512u);
  // Base, name and restored separator need 509 + 6 + 1 = 516 bytes, so "def" and the separator are
  // lost.
  EXPECT_EQ(result.View().substr(509), "abc");
  EXPECT_TRUE(result.cut());
  // A name that was cut gives a cut path although the result fits ("C:..." stands alone), also
  // when its trailing separator goes.
  for (const std::string& text : {"C:" + std::string(520, 'n'), "C:" + std::string(520, '\\')}) {
    // In the second text, stripping the separator shortens the stored name to 511 bytes, and the
    // cut mark has to survive that reassignment.
    Field cut_name(text);
    ResolvePath(base, cut_name, result);
    EXPECT_TRUE(result.cut()) << text.size();
    EXPECT_TRUE(cut_name.cut());
  }
  // The limit is inclusive: a path that exactly fills the field is not cut.
  Field fits("C:\\" + std::string(509, 'n'));  // 512 bytes
  ResolvePath(base, fits, result);
  EXPECT_FALSE(result.cut());
}

TEST(ResolvePathTest, InPlaceReplacesTheName) {
  const Field base("C:\\DATA\\");
  Field name("old.ini");
  ResolvePathInPlace(base, name);
  EXPECT_EQ(name.View(), "C:\\DATA\\old.ini");
}

}  // namespace
}  // namespace morvalen
