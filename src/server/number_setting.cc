/*
 * Both decoders send input made up wholly of digits to DecimalNumber and differ only on the rest:
 * the stored form takes four raw bytes, the text form goes to ParseNumberForm.
 */
#include "server/number_setting.h"

#include <algorithm>

#include "support/ini_text_forms.h"

namespace morvalen {

namespace {

// The empty check matters: all_of is true for an empty range, and DecimalNumber would then turn an
// empty setting into 0.
bool AllDigits(std::span<const std::uint8_t> stored) {
  return !stored.empty() && std::all_of(stored.begin(), stored.end(),
                                        [](std::uint8_t b) { return b >= '0' && b <= '9'; });
}

// Expects digits only. Ten of them, leading zeros counted, reach at most 9999999999, so the 64-bit
// sum cannot wrap before the range check: 4294967296 is refused instead of becoming 0.
std::optional<std::uint32_t> DecimalNumber(std::span<const std::uint8_t> digits) {
  if (digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t digit : digits) value = value * 10 + (digit - '0');
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> DecodeTextNumberSetting(std::string_view written) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(written.data()),
                                            written.size());
  if (AllDigits(bytes)) return DecimalNumber(bytes);
  std::uint32_t number = 0;
  if (ini_text::ParseNumberForm(written, number)) return number;
  return std::nullopt;
}

std::optional<std::uint32_t> DecodeNumberSetting(std::span<const std::uint8_t> stored) {
  if (AllDigits(stored)) return DecimalNumber(stored);
  if (stored.size() != 4) return std::nullopt;
  // Each byte is widened before its shift, so a high top byte never reaches an int's sign bit.
  return static_cast<std::uint32_t>(stored[0]) | static_cast<std::uint32_t>(stored[1]) << 8 |
         static_cast<std::uint32_t>(stored[2]) << 16 | static_cast<std::uint32_t>(stored[3]) << 24;
}

std::array<std::uint8_t, 4> EncodeNumberSetting(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace morvalen
