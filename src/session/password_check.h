// Whether a login argument matches the stored password.
#pragma once

#include <string_view>

namespace morvalen {

/// Longest plain-text password, in bytes.
inline constexpr std::size_t kPlainPasswordLength = 32;

/// True when `argument` (the text after P, exactly as sent) matches `stored` (the whole stored
/// "Password" value).
/// - A crypt(3) hash string (begins with '$' and names a known method) is checked with crypt.
/// - Anything else is plain text: its first 32 bytes, up to a NUL, must equal the whole
///   argument, so an argument over 32 bytes never matches.
/// - An empty plain password matches an empty argument only from a local peer (`peer_is_local`),
///   so that a fresh installation cannot be entered from the network.
/// Comparisons run in constant time.
bool PasswordMatches(std::string_view stored, std::string_view argument, bool peer_is_local);

}  // namespace morvalen
