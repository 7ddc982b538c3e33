// The stored form of the numeric settings of Morvalen.ini.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvalen {

/// Reads a numeric setting: 1 to 10 ASCII digits are a decimal number (at most 4294967295),
/// so that an administrator may write "ServerPort=4000"; otherwise exactly 4 bytes are a
/// little-endian number. Anything else is malformed: nullopt.
std::optional<std::uint32_t> DecodeNumberSetting(std::span<const std::uint8_t> stored);

/// Reads a numeric setting as written in a text settings file: 1 to 10 ASCII digits (a decimal
/// number, at most 4294967295) or the number form "u32:N". Anything else, four arbitrary
/// characters included, is malformed: nullopt.
std::optional<std::uint32_t> DecodeTextNumberSetting(std::string_view written);

/// The 4-byte little-endian form in which defaults are written.
std::array<std::uint8_t, 4> EncodeNumberSetting(std::uint32_t value);

}  // namespace morvalen
