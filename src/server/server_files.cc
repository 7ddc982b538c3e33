/*
 * Guards the server's own files at start-up: it registers files with a process-wide protection
 * object handed to the command context, compares the access log's place with the drive roots, and
 * tests the settings file's permission bits. The settings file and trap report are looked up from
 * the current directory, so that must already be the data directory. Refusals come back as a
 * Status, while the permission check yields only text and stops nothing.
 */
#include "server/server_files.h"

#include <fcntl.h>

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "diag/exceptq_abi.h"
#include "inistore/ini_store.h"
#include "platform/access_log.h"
#include "platform/private_file.h"
#include "platform/protected_files.h"
#include "platform/real_path.h"
#include "platform/working_directory.h"
#include "server/console.h"
#include "session/settings_file.h"

namespace morvalen {

Status ProtectServerFiles(CommandContext& context, const std::vector<std::string>& hidden_paths) {
  // Lives as long as the process: connection tasks consult it until the very end.
  static platform::ProtectedFiles protection;
  using platform::ClientAccess;
  const auto fail = [](std::string_view path, int e) {
    return Status::FromErrno("Cannot protect " + std::string(path), e);
  };
  // The password (plain text or a hash to crack offline) never leaves the host.
  const platform::ProtectedFiles::Item password{std::string(kSystemApplication),
                                                std::string(kPasswordKey)};
  // A nonzero result is an errno value and ends the set-up at once, before the context has been
  // touched.
  if (const int e =
          protection.Protect(AT_FDCWD, kSettingsFileName, ClientAccess::kReadOnly, {password})) {
    return fail(kSettingsFileName, e);
  }
  if (const int e = protection.Protect(AT_FDCWD, kTrapReportFileName, ClientAccess::kNone)) {
    return fail(kTrapReportFileName, e);
  }
  for (const std::string& path : hidden_paths) {
    if (path.empty()) continue;  // a setting left empty names no file
    if (const int e = protection.ProtectPath(path, ClientAccess::kNone)) return fail(path, e);
  }
  // Attached last, so the context never sees a partly filled protection.
  context.SetProtection(&protection);
  return {};
}

Status CheckAccessLogOutsideDrives(const std::string& access_log,
                                   const platform::DriveMap& drives) {
  const auto destination = platform::ParseAccessLogSetting(access_log);
  // A setting that does not parse passes here too, like one that names no file.
  if (!destination || destination->kind != platform::AccessLogDestination::Kind::kFile) return {};
  const std::optional<std::string> log = platform::RealPathOf(destination->path);
  if (!log) return {};  // the log cannot be opened either; opening it says why
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string* root = drives.HostRoot(letter);
    if (root == nullptr) continue;
    // Both sides are resolved, so a link cannot hide an overlap: with a root linked to /var/log,
    // the log /var/log/a.log is found below it. A root that does not resolve is skipped.
    const std::optional<std::string> real_root = platform::RealPathOf(*root);
    if (!real_root || !platform::IsAtOrBelow(*log, *real_root)) continue;
    return Status::Failure("AccessLog: the access log " + destination->path + " lies in drive " +
                           letter + ": (" + *root +
                           "), where clients could reach rotated logs; name a file outside every "
                           "drive, such as /var/log/morvalen/access.log");
  }
  return {};
}

std::string SettingsFileWarning(const Configuration& configuration) {
  if (configuration.passwordEmpty) return {};
  mode_t permissions = 0;
  if (platform::FilePermissions(AT_FDCWD, kSettingsFileName, permissions) != 0) return {};
  // Either bit is enough: modes 0640 and 0604 warn, 0600 does not.
  if ((permissions & (S_IRGRP | S_IROTH)) == 0) return {};
  const std::optional<std::string> here = platform::CurrentDirectoryPath();
  std::string path = here ? *here : std::string(".");
  // The separator is added only where missing, so the directory "/" does not give a double slash.
  if (path.empty() || path.back() != '/') path += '/';
  path += kSettingsFileName;
  return ReadableSettingsWarning(path);
}

}  // namespace morvalen
