/*
 * Checks the hexadecimal conversions in both directions, with the limits of length and digit range
 * that the parsers must refuse.
 */
#include "client/hex.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

TEST(HexTest, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string hex = EncodeHex(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // The last bytes, 0xFE and 0xFF, would show a sign extension of char.
  EXPECT_EQ(hex.substr(hex.size() - 4), "FEFF");
  EXPECT_EQ(DecodeHex(hex), all);
  EXPECT_EQ(EncodeHex(""), "");
}

TEST(HexTest, DecodeAcceptsOnlyPairsOfDigits) {
  // Mixed case within one pair is accepted: "0a0B" gives the bytes 10 and 11.
  EXPECT_EQ(DecodeHex("0a0B"), std::string("\x0a\x0b"));
  EXPECT_EQ(DecodeHex(""), std::string());
  for (const char* bad : {"0", "abc", "0G", " 01", "01 ", "0x01"}) {
    EXPECT_EQ(DecodeHex(bad), std::nullopt) << bad;
  }
}

TEST(HexTest, Numbers) {
  EXPECT_EQ(ParseHexNumber("12C"), 300u);
  EXPECT_EQ(ParseHexNumber("0"), 0u);
  EXPECT_EQ(ParseHexNumber("ffffffff"), 0xFFFFFFFFu);
  // Nine digits are refused for their length alone, before a digit is read.
  for (const char* bad : {"", "123456789", "1 ", "-1", "G"}) {
    EXPECT_EQ(ParseHexNumber(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(FormatHexNumber(0), "0");
  EXPECT_EQ(FormatHexNumber(4096), "1000");
  EXPECT_EQ(FormatHexNumber(0xFFFFFFFFu), "FFFFFFFF");
}

}  // namespace
}  // namespace morvalen::client
