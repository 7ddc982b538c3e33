/*
 * Checks the two decoders against tables of accepted and refused inputs, and the encoder against
 * known bytes and a round trip through the stored-form decoder. The tables sit on the edges: the
 * largest 32-bit value and one past it, more than ten digits, and byte counts just below and above
 * four.
 */
#include "server/number_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace morvalen {
namespace {

TEST(NumberSettingTest, DecodesDigitsOrFourBytes) {
  // The explicit lengths keep the zero bytes, where a plain literal would end at the first NUL. E8
  // 0D 00 00 is 232 + 13 * 256 = 3560.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {std::string("\xE8\x0D\x00\x00", 4), 3560},
      {std::string("\xFF\xFF\xFF\xFF", 4), 4294967295u},
      {"4000", 4000},  // four digits read as decimal, not as bytes
      {"0", 0},
      {"900", 900},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"00000000001", std::nullopt},  // more than ten digits
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 80", std::nullopt},
      {std::string("\x01\x02\x03", 3), std::nullopt},
      {std::string("\x01\x02\x03\x04\x05", 5), std::nullopt},
  };
  for (const auto& [stored, value] : cases) {
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
    EXPECT_EQ(DecodeNumberSetting(bytes), value) << testing::PrintToString(stored);
  }
}

TEST(NumberSettingTest, TextFormIsDigitsOrTheNumberFormOnly) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"4000", 4000},
      {"u32:3560", 3560},
      {"u32:4294967295", 4294967295u},
      {"u32:4294967296", std::nullopt},
      {"0x05", std::nullopt},  // four characters are never the bytes of a number in text
      {"port", std::nullopt},
      {"u32:", std::nullopt},
      {"u32:-1", std::nullopt},
      {"", std::nullopt},
      {"12345678901", std::nullopt},
  };
  for (const auto& [written, value] : cases) {
    EXPECT_EQ(DecodeTextNumberSetting(written), value) << written;
  }
}

TEST(NumberSettingTest, EncodesLittleEndian) {
  const std::array<std::uint8_t, 4> expected{0xE8, 0x0D, 0x00, 0x00};
  EXPECT_EQ(EncodeNumberSetting(3560), expected);
  // 123456789 is stored as 15 CD 5B 07, which are not all ASCII digits, so decoding takes the
  // raw-byte branch.
  EXPECT_EQ(DecodeNumberSetting(EncodeNumberSetting(123456789)), 123456789u);
}

}  // namespace
}  // namespace morvalen
