#include "inicmd/hex_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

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
