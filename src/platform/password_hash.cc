#include "platform/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "support/constant_time.h"

namespace morvalen::platform {

bool IsPasswordHash(std::string_view stored) {
  if (!stored.starts_with('$') || stored.find('\0') != std::string_view::npos) return false;
  return crypt_checksalt(std::string(stored).c_str()) != CRYPT_SALT_INVALID;
}

bool VerifyPasswordHash(std::string_view password, std::string_view hash) {
  if (password.find('\0') != std::string_view::npos) return false;
  // crypt_data is about 32 KiB: too large for a 256 KiB task stack to carry lightly.
  auto data = std::make_unique<crypt_data>();
  const char* result =
      crypt_rn(std::string(password).c_str(), std::string(hash).c_str(), data.get(), sizeof *data);
  // On failure libxcrypt returns NULL or a string starting with '*', which never equals a hash.
  if (result == nullptr) return false;
  const bool match = ConstantTimeEquals(result, hash);
  explicit_bzero(data.get(), sizeof *data);
  return match;
}

std::optional<std::string> HashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return std::nullopt;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return std::nullopt;
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(std::string(password).c_str(), salt, data.get(), sizeof *data);
  std::string hash = result != nullptr && result[0] == '$' ? result : "";
  explicit_bzero(data.get(), sizeof *data);
  if (hash.empty()) return std::nullopt;
  return hash;
}

}  // namespace morvalen::platform
