// Hexadecimal text of the protocol: numbers (O, S, T) and value bytes (V, W).
//
// Readers take a text and a position into it and move the position past what they consumed. The
// text ends at its end or at a NUL, whichever comes first (a NUL is neither a digit nor a space).
// Writers append upper-case digits to an OutputText and drop what does not fit. No routine keeps
// state, so any number of threads may use them at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "support/output_text.h"

namespace morvalen {

/// True for 0-9, A-F and a-f; nothing else counts (no prefix, sign or separator).
constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// Value 0-15 of a hexadecimal digit. Precondition: IsHexDigit(c).
constexpr std::uint8_t HexDigitValue(char c) {
  if (c <= '9') return static_cast<std::uint8_t>(c - '0');
  return static_cast<std::uint8_t>((c & ~0x20) - 'A' + 10);
}

/// Moves `position` past space characters (code 32 only; a tab is not skipped).
void SkipSpaces(std::string_view text, std::uint32_t& position);

/// Skips spaces, then reads a run of hexadecimal digits as an unsigned number. Returns false when
/// no digit is there: `value` is untouched and `position` rests on the offending character.
/// On success `position` is just past the last digit. Leading zeros do not count towards the
/// eight significant digits of a 32-bit value; a number with more than eight significant digits
/// gives FFFFFFFF (and all its digits are still consumed).
bool ParseHexNumber(std::string_view text, std::uint32_t& position, std::uint32_t& value);

/// Skips spaces, then reads one byte: two digits (high half first), or a single digit followed by
/// a non-digit (or the end), which stands for 0-15. Returns false when no digit is there: `byte`
/// is untouched and `position` rests on the offending character.
bool ReadHexByte(std::string_view text, std::uint32_t& position, std::uint8_t& byte);

/// Reads `bytes.size()` bytes one after another from the start of `text`, each exactly as
/// ReadHexByte reads it (spaces before a byte skipped, a single digit followed by a non-digit
/// standing for 0-15); what follows the last byte is not looked at. Returns false at the first
/// byte that is not there; `bytes` is then written only up to it. This is W's decoder: it takes
/// size / 2 bytes from a text of `size` characters, so an odd last character is never read.
bool DecodeHexBytes(std::string_view text, std::span<std::uint8_t> bytes);

/// Appends the digit of a value 0-15 (A-F in upper case).
void AppendHexDigit(unsigned value, OutputText& out);
/// Appends a byte as exactly two digits.
void AppendHexByte(std::uint8_t byte, OutputText& out);
/// Appends a number without leading zeros ("0" for zero, at most eight digits).
void AppendHexNumber(std::uint32_t number, OutputText& out);
/// Appends two digits for each of `count` bytes of `buffer` from `first` on.
/// Precondition: first + count <= buffer.size().
void AppendHexBytes(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t count,
                    OutputText& out);

/// Number of characters AppendHexNumber writes for `number` (1 to 8).
std::size_t HexNumberLength(std::uint32_t number);

}  // namespace morvalen
