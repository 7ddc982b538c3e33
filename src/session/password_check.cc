#include "session/password_check.h"

#include "platform/password_hash.h"
#include "support/constant_time.h"

namespace morvalen {

bool PasswordMatches(std::string_view stored, std::string_view argument, bool peer_is_local) {
  if (platform::IsPasswordHash(stored)) return platform::VerifyPasswordHash(argument, stored);
  std::string_view plain = stored.substr(0, kPlainPasswordLength);
  plain = plain.substr(0, plain.find('\0'));
  if (plain.empty()) return argument.empty() && peer_is_local;
  // Any argument longer than 32 bytes fails alike; comparing only its first 33 bytes keeps the
  // work bounded whatever the line length.
  return ConstantTimeEquals(plain, argument.substr(0, kPlainPasswordLength + 1));
}

}  // namespace morvalen
