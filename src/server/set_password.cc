#include "server/set_password.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "inistore/ini_store.h"
#include "platform/password_hash.h"
#include "platform/private_file.h"
#include "platform/secret_input.h"
#include "server/configuration.h"
#include "server/run_server.h"
#include "session/settings_file.h"

namespace morvalen {
namespace {

// Longer input is not a password anyone typed.
constexpr std::size_t kLongestPassword = 4096;

}  // namespace

int SetPasswordFromStandardInput(std::ostream& messages) {
  if (platform::StandardInputIsTerminal()) messages << "New password: " << std::flush;
  const std::optional<std::string> password = platform::ReadSecretLine(kLongestPassword);
  if (platform::StandardInputIsTerminal()) messages << '\n';
  if (!password || password->empty()) {
    messages << "morvalen: the password must not be empty" << std::endl;
    return kExitBadSetting;
  }
  if (password->find('\0') != std::string::npos) {
    messages << "morvalen: the password must not contain a NUL byte" << std::endl;
    return kExitBadSetting;
  }

  Olvaris_BEGIN();
  IniStore store;
  Configuration configuration;
  mode_t permissions = 0;
  const bool existed =
      platform::FilePermissions(AT_FDCWD, kSettingsFileName, permissions) != ENOENT;
  if (const Status loaded = LoadConfiguration(store, configuration); !loaded) {
    messages << loaded.reason() << std::endl;
    return kExitBadSetting;
  }
  // Private before the hash goes in: the replacement that writes it keeps this mode and owner.
  // A file made just now belongs to the data directory's owner (the service's user, typically),
  // so that the server can still read it when the superuser ran this.
  if (const int e = platform::RestrictToOwner(AT_FDCWD, kSettingsFileName, !existed); e != 0) {
    messages << "morvalen: cannot make " << kSettingsFileName
             << " readable by its owner only: " << std::strerror(e) << std::endl;
    return kExitCannotServe;
  }
  const std::optional<std::string> hash = platform::HashPassword(*password);
  IniHandles ini(store);
  INIHandle handle = OpenSettingsFile(ini);
  bool stored = false;
  if (hash && Olvaris_INIValid(ini, handle)) {
    stored =
        Olvaris_INIPutBinary(ini, handle, kSystemApplication, kPasswordKey,
                             {reinterpret_cast<const std::uint8_t*>(hash->data()), hash->size()});
  }
  Olvaris_CloseINIFile(ini, handle);
  if (!stored) {
    messages << "morvalen: the password could not be stored in " << kSettingsFileName << std::endl;
    return kExitCannotServe;
  }
  messages << "Password stored in " << kSettingsFileName << std::endl;
  return kExitOk;
}

}  // namespace morvalen
