// Names and contents that the load generator and the baseline server must agree on.
#pragma once

#include <cstdio>
#include <string>

namespace morvalen::bench {

/// Name of entry `index` of the listing directory.
inline std::string ListingName(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "entry%04zu.ini", index);
  return name;
}

/// A printable value of `size` bytes, stored by the server as plain text.
inline std::string PlainValue(std::size_t size) {
  std::string value;
  for (std::size_t i = 0; i < size; ++i) value += static_cast<char>('a' + i % 26);
  return value;
}

/// The text file the server holds after writing a plain value of `size` bytes into an empty file
/// (application "Bench", key "Value").
inline std::string IniTextOfSize(std::size_t size) {
  return "[Bench]\nValue=" + PlainValue(size) + "\n";
}

}  // namespace morvalen::bench
