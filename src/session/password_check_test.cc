#include "session/password_check.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/password_hash.h"

namespace morvalen {
namespace {

struct PasswordCase {
  std::string stored;
  std::string argument;
  bool local;
  bool matches;
};

TEST(PasswordMatchesTest, PlainPasswords) {
  const std::string empty32(32, '\0');
  const std::string long40 = std::string(32, 'k') + "trailing";
  const PasswordCase cases[] = {
      {"abc", "abc", false, true},
      {"abc", " abc", false, false},  // the blank after P is part of the argument
      {"abc", "ABC", false, false},
      {"abc", "ab", false, false},
      {"abc", "abcd", false, false},
      {std::string("abc\0zzz", 7), "abc", false, true},  // only the text up to a NUL counts
      {"", "", true, true},
      {empty32, "", true, true},  // the 32-byte empty password written at first start
      {"", "", false, false},     // empty password: local peers only
      {empty32, "", false, false},
      {"", "x", true, false},
      {long40, std::string(32, 'k'), false, true},  // stored text beyond 32 bytes is not read
      {long40, long40, false, false},               // an argument over 32 bytes never matches
      {"$notahash", "$notahash", false, true},      // '$' alone does not make a hash
  };
  for (const PasswordCase& c : cases) {
    EXPECT_EQ(PasswordMatches(c.stored, c.argument, c.local), c.matches)
        << testing::PrintToString(c.stored) << " vs " << testing::PrintToString(c.argument);
  }
}

TEST(PasswordMatchesTest, HashedPasswords) {
  const std::optional<std::string> hash = platform::HashPassword("letmein");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(PasswordMatches(*hash, "letmein", false));
  EXPECT_FALSE(PasswordMatches(*hash, "letmein ", false));
  EXPECT_FALSE(PasswordMatches(*hash, *hash, false));
  EXPECT_FALSE(PasswordMatches(*hash, "", true));
}

}  // namespace
}  // namespace morvalen
