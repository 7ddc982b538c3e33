// Comparison of secrets without early exit.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvalen {

/// True when `a` and `b` hold the same bytes. The time taken depends only on the longer length,
/// never on where the texts first differ.
inline bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  const std::size_t longest = a.size() > b.size() ? a.size() : b.size();
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < longest; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= x ^ y;
  }
  // Keep the compiler from turning the loop back into an early-exit comparison.
  volatile unsigned result = difference;
  return result == 0;
}

}  // namespace morvalen
