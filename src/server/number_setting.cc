#include "server/number_setting.h"

#include <algorithm>

namespace morvalen {

std::optional<std::uint32_t> DecodeNumberSetting(std::span<const std::uint8_t> stored) {
  const bool all_digits =
      !stored.empty() && std::all_of(stored.begin(), stored.end(),
                                     [](std::uint8_t b) { return b >= '0' && b <= '9'; });
  if (all_digits) {
    if (stored.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t digit : stored) value = value * 10 + (digit - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  if (stored.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(stored[0]) | static_cast<std::uint32_t>(stored[1]) << 8 |
         static_cast<std::uint32_t>(stored[2]) << 16 | static_cast<std::uint32_t>(stored[3]) << 24;
}

std::array<std::uint8_t, 4> EncodeNumberSetting(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace morvalen
