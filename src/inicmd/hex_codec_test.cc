#include "inicmd/hex_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace morvalen {
namespace {

struct NumberCase {
  std::string text;
  bool found;
  std::uint32_t value;  // expected value; when !found, the untouched initial value
  std::uint32_t end;    // position after the call
};

TEST(ParseHexNumberTest, Cases) {
  constexpr std::uint32_t kUntouched = 0xDEADBEEF;
  const NumberCase cases[] = {
      {"  1f", true, 31, 4},
      {",5", false, kUntouched, 0},
      {"00000000FF", true, 255, 10},
      {"0x10", true, 0, 1},
      {"aBcD", true, 0xABCD, 4},
      {"FFFFFFFF", true, 0xFFFFFFFF, 8},
      {"0000000000000000FFFFFFFF", true, 0xFFFFFFFF, 24},
      {"100000000", true, 0xFFFFFFFF, 9},  // nine significant digits saturate
      {"123456789abc 5", true, 0xFFFFFFFF, 12},
      {"10 20", true, 16, 2},
      {"", false, kUntouched, 0},
      {"   ", false, kUntouched, 3},
      {"\t5", false, kUntouched, 0},  // only spaces are skipped
      {"-1", false, kUntouched, 0},
      {std::string("7\0"
                   "8",
                   3),
       true, 7, 1},  // a NUL ends the text
  };
  for (const NumberCase& c : cases) {
    std::uint32_t position = 0;
    std::uint32_t value = kUntouched;
    EXPECT_EQ(ParseHexNumber(c.text, position, value), c.found) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(position, c.end) << '"' << c.text << '"';
  }
}

TEST(ReadHexByteTest, ReadsPairsSingleDigitsAndStops) {
  struct ByteCase {
    std::string text;
    std::vector<int> bytes;  // bytes read in successive calls until the first false
    std::uint32_t end;
  };
  const ByteCase cases[] = {
      {"a", {10}, 1},
      {"abc", {0xAB, 0x0C}, 3},
      {" 7f", {127}, 3},
      {"g1", {}, 0},
      {"0A ff  1", {0x0A, 0xFF, 0x01}, 8},
      {"12,34", {0x12}, 2},
      {"", {}, 0},
  };
  for (const ByteCase& c : cases) {
    std::uint32_t position = 0;
    std::vector<int> read;
    std::uint8_t byte = 0x55;
    while (ReadHexByte(c.text, position, byte)) read.push_back(byte);
    EXPECT_EQ(read, c.bytes) << '"' << c.text << '"';
    EXPECT_EQ(position, c.end) << '"' << c.text << '"';
  }
}

TEST(DecodeHexBytesTest, DecodesAsWriteTakesItsArgument) {
  // W decodes size / 2 bytes of its argument, so the count here is what W asks for.
  struct DecodeCase {
    std::string text;
    std::size_t count;
    bool decoded;
    std::vector<int> bytes;  // the bytes written; on failure those before the missing one
  };
  const DecodeCase cases[] = {
      {"", 0, true, {}},
      {"4142", 2, true, {0x41, 0x42}},
      {"aBcDeF", 3, true, {0xAB, 0xCD, 0xEF}},  // either case
      {"ffFF00", 3, true, {0xFF, 0xFF, 0x00}},  //
      {"414", 1, true, {0x41}},                 // an odd last character is never read
      {"41G", 1, true, {0x41}},                 // nor anything after the last byte
      {"4142", 1, true, {0x41}},                //
      {"41 42", 2, true, {0x41, 0x42}},         // spaces before a byte are skipped
      {" 4142", 2, true, {0x41, 0x42}},         //
      {"4 1", 1, true, {0x04}},                 // a single digit before a non-digit: 0-15
      {"4 12", 2, true, {0x04, 0x12}},          //
      {"4G", 1, true, {0x04}},                  //
      {"0x41", 2, false, {0x00}},               // no prefix: "0" is a byte, then "x" is none
      {"G4", 1, false, {}},                     // a non-hex byte
      {"4142zz", 3, false, {0x41, 0x42}},       //
      {"41  ", 2, false, {0x41}},               // spaces, then the end
      {"\t41", 1, false, {}},                   // only spaces are skipped
      {"-1", 1, false, {}},                     //
      {std::string("41") + '\0' + "42", 2, false, {0x41}},  // a NUL ends the text
      {"\xC1\xC2", 1, false, {}},                           // bytes above 127 are no digits
  };
  for (const DecodeCase& c : cases) {
    std::vector<std::uint8_t> bytes(c.count, 0x55);
    EXPECT_EQ(DecodeHexBytes(c.text, bytes), c.decoded) << '"' << c.text << '"';
    const std::vector<int> written(bytes.begin(), bytes.begin() + c.bytes.size());
    EXPECT_EQ(written, c.bytes) << '"' << c.text << '"';
  }
}

TEST(DecodeHexBytesTest, AgreesWithReadHexByteOnMixedText) {
  // Runs of pairs, spaces and single digits in every arrangement of a short alphabet: the fast
  // path for pairs must read exactly what ReadHexByte reads.
  const char alphabet[] = {'0', '9', 'a', 'F', ' ', 'g'};
  for (unsigned code = 0; code < 6 * 6 * 6 * 6 * 6; ++code) {
    std::string text;
    for (unsigned rest = code, i = 0; i < 5; ++i, rest /= 6) text += alphabet[rest % 6];
    std::vector<std::uint8_t> expected;
    std::uint32_t position = 0;
    std::uint8_t byte = 0;
    while (expected.size() < text.size() / 2 && ReadHexByte(text, position, byte)) {
      expected.push_back(byte);
    }
    std::vector<std::uint8_t> bytes(text.size() / 2);
    ASSERT_EQ(DecodeHexBytes(text, bytes), expected.size() == bytes.size()) << '"' << text << '"';
    bytes.resize(expected.size());
    ASSERT_EQ(bytes, expected) << '"' << text << '"';
  }
}

std::string Hex(auto&& append, std::size_t capacity = 64) {
  std::string buffer(capacity, '\0');
  OutputText out(buffer);
  append(out);
  return std::string(out.View());
}

TEST(AppendHexTest, NumbersAndBytes) {
  const std::pair<std::uint32_t, std::string> numbers[] = {
      {0, "0"}, {255, "FF"}, {4096, "1000"}, {0xFFFFFFFF, "FFFFFFFF"}, {0xA, "A"}};
  for (const auto& [number, text] : numbers) {
    // Captured by copy: clang 14 cannot capture a structured binding.
    EXPECT_EQ(Hex([n = number](OutputText& o) { AppendHexNumber(n, o); }), text);
    EXPECT_EQ(HexNumberLength(number), text.size());
  }
  const std::array<std::uint8_t, 3> bytes{0, 10, 255};
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexBytes(bytes, 0, 3, o); }), "000AFF");
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexBytes(bytes, 1, 1, o); }), "0A");
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexBytes(bytes, 0, 0, o); }), "");
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexByte(0x5c, o); }), "5C");
}

TEST(AppendHexTest, DropsWhatDoesNotFit) {
  const std::array<std::uint8_t, 3> bytes{0x12, 0x34, 0x56};
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexBytes(bytes, 0, 3, o); }, 3), "123");
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexNumber(0xABCDEF, o); }, 4), "ABCD");
  EXPECT_EQ(Hex([&](OutputText& o) { AppendHexDigit(1, o); }, 0), "");
}

TEST(HexCodecTest, BytesRoundTrip) {
  std::array<std::uint8_t, 256> all{};
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = Hex([&](OutputText& o) { AppendHexBytes(all, 0, all.size(), o); }, 512);
  std::uint32_t position = 0;
  for (int i = 0; i < 256; ++i) {
    std::uint8_t byte = 0;
    ASSERT_TRUE(ReadHexByte(text, position, byte));
    EXPECT_EQ(byte, i);
  }
  EXPECT_EQ(position, text.size());
}

TEST(AppendHexTest, WideRunsMatchByteByByteEncoding) {
  // Every offset, length and cut around the 16-byte blocks the encoder works in.
  std::array<std::uint8_t, 300> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t first = 0; first < 18; ++first) {
    for (std::size_t count = 0; first + count <= bytes.size(); count += count < 70 ? 1 : 37) {
      for (std::size_t room : {2 * count, 2 * count - (count > 0 ? 1 : 0), count}) {
        const std::string expected = Hex(
            [&](OutputText& o) {
              for (std::size_t i = first; i < first + count; ++i) AppendHexByte(bytes[i], o);
            },
            room);
        ASSERT_EQ(Hex([&](OutputText& o) { AppendHexBytes(bytes, first, count, o); }, room),
                  expected)
            << "first " << first << " count " << count << " room " << room;
      }
    }
  }
}

}  // namespace
}  // namespace morvalen
