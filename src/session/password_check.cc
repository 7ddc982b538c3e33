#include "session/password_check.h"

#include "platform/password_hash.h"
#include "support/constant_time.h"

namespace morvalen {
namespace {

// The plain-text password: the stored text's first 32 bytes, up to a NUL.
std::string_view PlainPassword(std::string_view stored) {
  std::string_view plain = stored.substr(0, kPlainPasswordLength);
  return plain.substr(0, plain.find('\0'));
}

}  // namespace

bool PasswordMatches(std::string_view stored, std::string_view argument, bool empty_allowed) {
  if (platform::IsPasswordHash(stored)) return platform::VerifyPasswordHash(argument, stored);
  const std::string_view plain = PlainPassword(stored);
  if (plain.empty()) return argument.empty() && empty_allowed;
  // Any argument longer than 32 bytes fails alike; comparing only its first 33 bytes keeps the
  // work bounded whatever the line length.
  return ConstantTimeEquals(plain, argument.substr(0, kPlainPasswordLength + 1));
}

bool StoredPasswordIsEmpty(std::string_view stored) {
  return !platform::IsPasswordHash(stored) && PlainPassword(stored).empty();
}

bool StoredPasswordIsHash(std::string_view stored) { return platform::IsPasswordHash(stored); }

}  // namespace morvalen
