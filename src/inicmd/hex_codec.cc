#include "inicmd/hex_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvalen {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two digits of every byte, so that a byte costs one lookup and one two-character store.
constexpr std::array<std::array<char, 2>, 256> kPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 0xF]};
  }
  return pairs;
}();

// Value of each character as a hexadecimal digit, or kNoDigit.
constexpr std::uint8_t kNoDigit = 0xFF;
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (unsigned c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    values[c] = IsHexDigit(ch) ? HexDigitValue(ch) : kNoDigit;
  }
  return values;
}();

}  // namespace

void SkipSpaces(std::string_view text, std::uint32_t& position) {
  while (position < text.size() && text[position] == ' ') ++position;
}

bool ParseHexNumber(std::string_view text, std::uint32_t& position, std::uint32_t& value) {
  SkipSpaces(text, position);
  if (position >= text.size() || !IsHexDigit(text[position])) return false;
  std::uint32_t result = 0;
  bool overflow = false;
  do {
    // Saturate rather than wrap: an offset or limit the client cannot have meant must not turn
    // into a small number that selects some other window.
    if (result > 0x0FFFFFFFu) overflow = true;
    result = result * 16 + HexDigitValue(text[position]);
    ++position;
  } while (position < text.size() && IsHexDigit(text[position]));
  value = overflow ? 0xFFFFFFFFu : result;
  return true;
}

bool ReadHexByte(std::string_view text, std::uint32_t& position, std::uint8_t& byte) {
  SkipSpaces(text, position);
  if (position >= text.size() || !IsHexDigit(text[position])) return false;
  unsigned v = HexDigitValue(text[position]);
  ++position;
  if (position < text.size() && IsHexDigit(text[position])) {
    v = v * 16 + HexDigitValue(text[position]);
    ++position;
  }
  byte = static_cast<std::uint8_t>(v);
  return true;
}

bool DecodeHexBytes(std::string_view text, std::span<std::uint8_t> bytes) {
  std::uint32_t position = 0;
  for (std::uint8_t& byte : bytes) {
    // Two digits in a row are one byte, just as ReadHexByte reads them, for one lookup each;
    // anything else (spaces, a single digit, the end) takes ReadHexByte itself.
    if (position + 1 < text.size()) {
      const std::uint8_t high = kDigitValues[static_cast<unsigned char>(text[position])];
      const std::uint8_t low = kDigitValues[static_cast<unsigned char>(text[position + 1])];
      if ((high | low) < 16) {
        byte = static_cast<std::uint8_t>(high << 4 | low);
        position += 2;
        continue;
      }
    }
    if (!ReadHexByte(text, position, byte)) return false;
  }
  return true;
}

void AppendHexDigit(unsigned value, OutputText& out) { out.Append(kDigits[value & 0xF]); }

void AppendHexByte(std::uint8_t byte, OutputText& out) {
  AppendHexDigit(byte >> 4, out);
  AppendHexDigit(byte & 0xF, out);
}

std::size_t HexNumberLength(std::uint32_t number) {
  std::size_t length = 1;
  while (number >= 16) {
    number >>= 4;
    ++length;
  }
  return length;
}

void AppendHexNumber(std::uint32_t number, OutputText& out) {
  for (std::size_t shift = 4 * HexNumberLength(number); shift > 0; shift -= 4) {
    AppendHexDigit((number >> (shift - 4)) & 0xF, out);
  }
}

void AppendHexBytes(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t count,
                    OutputText& out) {
  // Values can be megabytes long: write pairs straight into the free space instead of one
  // bounds-checked append per digit. An odd last character (a buffer cut mid-byte) is written too.
  const std::span<char> free = out.FreeSpace();
  const std::size_t whole = std::min(count, free.size() / 2);
  const std::uint8_t* source = buffer.data() + first;
  char* target = free.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: split into nibbles, interleave high and low, and turn each nibble
  // into its digit ('0' + n, plus 7 more from 10 on, which lands on 'A').
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i letter_step = _mm_set1_epi8('A' - '0' - 10);
  auto digits = [&](__m128i nibbles) {
    const __m128i above_nine = _mm_cmpgt_epi8(nibbles, nine);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit), _mm_and_si128(above_nine, letter_step));
  };
  for (; i + 16 <= whole; i += 16, target += 32) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
    const __m128i low = _mm_and_si128(bytes, low_nibbles);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), digits(_mm_unpackhi_epi8(high, low)));
  }
#endif
  for (; i + 4 <= whole; i += 4, target += 8) {
    std::memcpy(target, kPairs[source[i]].data(), 2);
    std::memcpy(target + 2, kPairs[source[i + 1]].data(), 2);
    std::memcpy(target + 4, kPairs[source[i + 2]].data(), 2);
    std::memcpy(target + 6, kPairs[source[i + 3]].data(), 2);
  }
  for (; i < whole; ++i, target += 2) std::memcpy(target, kPairs[source[i]].data(), 2);
  out.Commit(2 * whole);
  if (whole < count) AppendHexDigit(source[whole] >> 4, out);
}

}  // namespace morvalen
