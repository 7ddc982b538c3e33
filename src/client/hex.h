// Hexadecimal text as the protocol carries it: value bytes and numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::client {

/// Two upper-case digits per byte, high half first, no separators.
std::string EncodeHex(std::string_view bytes);

/// The bytes of `text`, which must be pairs of digits (either case) and nothing else; nullopt
/// for an odd length or any other character. Used for replies and for user input alike.
std::optional<std::string> DecodeHex(std::string_view text);

/// The number of a size reply: 1 to 8 digits (either case), nothing else. nullopt otherwise.
std::optional<std::uint32_t> ParseHexNumber(std::string_view text);

/// A number as the window command takes it: upper-case digits, no leading zeros ("0" for 0).
std::string FormatHexNumber(std::uint32_t number);

}  // namespace morvalen::client
