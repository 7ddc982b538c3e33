#include "support/format_cardinal.h"

#include <cassert>

namespace morvalen {

void FormatCardinal(std::uint32_t value, std::span<char> buffer, std::uint32_t width) {
  assert(width <= buffer.size());
  // Fill from the right: each position takes the next lower digit, blanks once the number is
  // exhausted, and the leftmost position turns into '*' when digits are left over.
  for (std::uint32_t position = width; position > 0; --position) {
    const bool leftmost = position == 1;
    if (value >= 10 && leftmost) {
      buffer[0] = '*';
      return;
    }
    buffer[position - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
    if (value == 0) {
      for (std::uint32_t blank = 0; blank + 1 < position; ++blank) buffer[blank] = ' ';
      return;
    }
  }
}

void FormatByte(std::uint8_t value, std::span<char> buffer, std::uint32_t width) {
  FormatCardinal(value, buffer, width);
}

}  // namespace morvalen
