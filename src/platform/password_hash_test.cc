/*
 * Runs hashing, recognition and verification through libxcrypt itself, so the results depend on
 * the methods the installed library supports.
 */
#include "platform/password_hash.h"

#include <gtest/gtest.h>

namespace morvalen::platform {
namespace {

TEST(PasswordHashTest, HashesAndVerifies) {
  const std::optional<std::string> hash = HashPassword("s3cret word");
  ASSERT_TRUE(hash.has_value());
  EXPECT_TRUE(hash->starts_with("$y$"));
  EXPECT_TRUE(IsPasswordHash(*hash));
  EXPECT_TRUE(VerifyPasswordHash("s3cret word", *hash));
  EXPECT_FALSE(VerifyPasswordHash("s3cret wor", *hash));
  EXPECT_FALSE(VerifyPasswordHash("S3cret word", *hash));
  // The literal is 11 characters plus a NUL, 12 in all. crypt reads a C string and would stop at
  // the NUL, seeing the right password, so the NUL check before hashing is what makes this fail.
  EXPECT_FALSE(VerifyPasswordHash(std::string("s3cret word\0", 12), *hash));
  EXPECT_NE(HashPassword("s3cret word"), hash);  // fresh salt each time
}

TEST(PasswordHashTest, PlainWordsAreNotHashes) {
  // The two accepted entries hold a method and a salt but no digest: recognition does not require
  // a complete hash.
  const std::pair<std::string, bool> cases[] = {
      {"secret", false},     {"", false},   {"$", false},
      {"$nonsense$", false}, {"ab", false}, {"$6$saltsalt$", true},
      {"$y$j9T$abc$", true},
  };
  for (const auto& [stored, hash] : cases) EXPECT_EQ(IsPasswordHash(stored), hash) << stored;
}

TEST(PasswordHashTest, VerifiesSha512Hashes) {
  // crypt(3) SHA-512 hash of "pw" with the salt "abcdefgh".
  const char* kHash =
      "$6$abcdefgh$KQeXafAQAaOoKTevphVU215RvJdgzyfASRasIOuh12hO8u0r1bGW92ZnTmC9IjsiQ8VPiTXBiZF49dF"
      "L1U4wX/";
  EXPECT_TRUE(VerifyPasswordHash("pw", kHash));
  EXPECT_FALSE(VerifyPasswordHash("pW", kHash));
}

}  // namespace
}  // namespace morvalen::platform
