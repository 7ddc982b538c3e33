// Small helpers shared by the end-to-end tests.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>
#include <string_view>

namespace morvalen::testing {

/// Bytes as the protocol's hexadecimal text (two upper-case digits each).
inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

/// The bytes of hexadecimal text (pairs of digits; an odd last digit is ignored).
inline std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Resident memory means little under the sanitizers' runtimes (shadow memory, histories of their
// own): tests compare it only in a plain build, where the server is built like the test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPlainBuild = false;
#else
inline constexpr bool kPlainBuild = true;
#endif

/// A process's resident memory in KiB (VmRSS), or -1 when it cannot be read.
inline long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace morvalen::testing
