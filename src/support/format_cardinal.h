// Decimal conversion of unsigned numbers into fixed-width, right-aligned fields.
#pragma once

#include <cstdint>
#include <span>

namespace morvalen {

/// Writes `value` in decimal into the first `width` characters of `buffer`, right-aligned and
/// blank-filled on the left. When the number has more digits than the field, the leftmost
/// position holds '*' and the rest the lowest `width - 1` digits. Writes nothing else (no NUL);
/// a width of 0 writes nothing. Precondition: width <= buffer.size().
void FormatCardinal(std::uint32_t value, std::span<char> buffer, std::uint32_t width);

/// FormatCardinal of an 8-bit value.
void FormatByte(std::uint8_t value, std::span<char> buffer, std::uint32_t width);

}  // namespace morvalen
