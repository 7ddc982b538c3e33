// Password hashes in crypt(3) form (libxcrypt).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::platform {

/// True when `stored` is a crypt(3) hash string: it begins with '$' and libxcrypt recognises its
/// method (yescrypt "$y$", SHA-512 "$6$", ...). Plain words do not count, whatever crypt would
/// make of them.
bool IsPasswordHash(std::string_view stored);

/// True when `password` hashes to `hash`. Precondition: IsPasswordHash(hash). The final
/// comparison runs in constant time. A password holding a NUL never matches.
bool VerifyPasswordHash(std::string_view password, std::string_view hash);

/// A new yescrypt hash of `password` with a fresh random salt; nullopt when hashing failed.
std::optional<std::string> HashPassword(std::string_view password);

}  // namespace morvalen::platform
