// Start-up messages on the console (standard output), written by the main task only.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace morvalen {

/// The messages of start-up, each without its line end.
inline constexpr std::string_view kNoNetworkMessage = "No network.";
inline constexpr std::string_view kInetdStartMessage = "Morvalen started from inetd, socket ";
inline constexpr std::string_view kStartingOnPortMessage = "Morvalen starting on port ";
inline constexpr std::string_view kSocketMessage = ", socket ";
inline constexpr std::string_view kTlsPortMessage = "Morvalen TLS listener on port ";
inline constexpr std::string_view kCloseDownMessage = "Type Ctrl/C to close down server";
inline constexpr std::string_view kCannotBindMessage = "Cannot bind to server port.";
inline constexpr std::string_view kCannotLoadTlsMessage = "Cannot load the TLS certificate and key";
inline constexpr std::string_view kEmptyPasswordMessage =
    "Password is empty: logins are accepted from this machine only";

/// The warning line (without its line end) for a settings file at `path` that holds a password
/// and that group or others may read: it names the file and the command that fixes it.
std::string ReadableSettingsWarning(std::string_view path);

/// An IPv4 address as "[a.b.c.d]": at most 17 characters.
using AddressText = std::array<char, 17>;

/// Writes `value` in decimal, without leading zeros or blanks.
void WriteNumber(std::ostream& out, std::uint32_t value);

/// Builds "[a.b.c.d]" from the four bytes in memory order. Returns the text's length; a NUL
/// follows it when it is shorter than 17 characters.
std::size_t AddressToText(const std::array<std::uint8_t, 4>& address, AddressText& text);

/// Writes the address text of the four bytes, without a line end.
void WriteAddress(std::ostream& out, const std::array<std::uint8_t, 4>& address);

/// Writes "Morvalen v2.9" and the host's address, each on a line of its own. `host_id` is the
/// host identifier in host byte order; its most significant byte is written first.
void WriteBanner(std::ostream& out, std::uint32_t host_id);

}  // namespace morvalen
