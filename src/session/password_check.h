// Whether a login argument matches the stored password.
#pragma once

#include <string_view>

namespace morvalen {

/// Longest plain-text password, in bytes.
inline constexpr std::size_t kPlainPasswordLength = 32;

/// True when `argument` (the text after P, exactly as sent) matches `stored` (the whole stored
/// "Password" value).
/// - A crypt(3) hash string (begins with '$' and names a known method) is checked with crypt,
///   which takes a deliberate amount of processor time (the caller bounds how many run at once).
/// - Anything else is plain text: its first 32 bytes, up to a NUL, must equal the whole
///   argument, so an argument over 32 bytes never matches.
/// - An empty plain password matches an empty argument only when `empty_allowed` (the client is
///   on this machine and runs as the server's user or root), so that a fresh installation can be
///   entered neither from the network nor by other local users.
/// Comparisons run in constant time.
bool PasswordMatches(std::string_view stored, std::string_view argument, bool empty_allowed);

/// True when `stored` is a crypt(3) hash string (see PasswordMatches).
bool StoredPasswordIsHash(std::string_view stored);

/// True when `stored` is the empty password (plain text with nothing before its first NUL).
bool StoredPasswordIsEmpty(std::string_view stored);

}  // namespace morvalen
