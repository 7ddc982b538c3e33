/*
 * Turns the "$SYS" settings into a Configuration in two passes, reading and checking first and
 * writing missing defaults second. LoadConfiguration takes a snapshot of the settings file before
 * the store opens it; values are then read through the store, while the snapshot decides which
 * written forms of a number are accepted. Tables tie each key to its default, its destination and
 * a `missing` flag, which the reading pass sets and the writing pass acts on. SettingFilePaths
 * works on the Configuration that results.
 */
#include "server/configuration.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "inistore/open_or_create.h"
#include "inistore/text_profile.h"
#include "platform/access_log.h"
#include "platform/tcp_listener.h"
#include "platform/working_directory.h"
#include "server/number_setting.h"
#include "session/password_check.h"
#include "session/settings_file.h"

namespace morvalen {
namespace {

// A view, not a copy: the text must outlive the span. The length comes from the view, so embedded
// NUL bytes are kept.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Names the key and what was expected, but not the value found.
std::string MalformedMessage(std::string_view key, std::string_view expected) {
  std::string message = "Bad setting \"";
  message += key;
  message += "\" in ";
  message += kSettingsFileName;
  message += ": ";
  message += expected;
  return message;
}

constexpr std::string_view kNumberExpected = "expected a number (decimal digits or 4 bytes)";
constexpr std::string_view kTextNumberExpected =
    "expected decimal digits or u32:N, a number from 0 to 4294967295";

// The settings file as it stands before anything is written to it: nullptr when it does not
// exist. False with `error` naming the file and the reason when it exists but cannot be used: the
// server must not start with defaults an administrator never chose, nor create a new file
// beside (or over) the one that is there.
bool ReadSettingsSnapshot(platform::ConfinedFiles& files, std::shared_ptr<const Profile>& snapshot,
                          std::string& error) {
  snapshot = nullptr;
  const std::optional<std::string> here = platform::CurrentDirectoryPath();
  // This path serves the error messages only; the file itself is located and opened through
  // `files`. An unknown current directory is shown as ".".
  std::string path = here ? *here : std::string(".");
  // A current directory of "/" already ends in a slash and must not get a second one.
  if (path.empty() || path.back() != '/') path += '/';
  path += kSettingsFileName;
  // Returns false so that each `return fail(...)` sets the message and ends the function in one
  // step.
  const auto fail = [&](std::string_view reason) {
    error = "Cannot use the settings file ";
    error += path;
    error += ": ";
    error += reason;
    return false;
  };
  platform::FileLocation location;
  if (const int e = files.LocateInCurrentDirectory(kSettingsFileName, location); e != 0) {
    return fail(std::strerror(e));
  }
  platform::OpenedFile opened;
  const int e = files.OpenForRead(location, opened);
  // Absence is a success with `snapshot` left null; it is the one open error that does not stop
  // the start.
  if (e == ENOENT) return true;
  if (e == EISDIR) return fail("it is a directory");
  if (e == EINVAL) return fail("it is not a regular file");
  if (e != 0) return fail(std::strerror(e));
  const std::uint64_t limit = IniStoreOptions{}.max_file_bytes;
  std::string bytes;
  const int r = files.ReadAll(opened.fd.get(), limit, opened.identity.size, bytes);
  if (r == EFBIG) return fail("it is larger than " + std::to_string(limit) + " bytes");
  if (r != 0) return fail(std::strerror(r));
  snapshot = ParseProfile(std::move(bytes));
  if (!snapshot) return fail("it is neither a text nor a binary INI file");
  return true;
}

// A numeric setting's value as written. In a text file only digits and the number form count:
// four other characters there are a typing error, not four bytes of a number. A binary profile
// has no text form, so its four raw bytes stay valid.
std::optional<std::uint32_t> DecodeStoredNumber(const Profile* snapshot, std::string_view key,
                                                std::string_view stored) {
  if (snapshot == nullptr || snapshot->format() != ProfileFormat::kText) {
    return DecodeNumberSetting(Bytes(stored));
  }
  // For a text file the decision rests on the written form alone, and `stored` is not consulted. A
  // key that the store has but the snapshot lacks, as when the file changed in between, is
  // therefore refused as malformed. The cast relies on the format check above.
  const std::optional<std::string_view> written =
      static_cast<const TextProfile*>(snapshot)->FindWritten(kSystemApplication, key);
  if (!written) return std::nullopt;
  return DecodeTextNumberSetting(*written);
}

// A numeric setting as read: its value, or missing (to be written with its default).
struct NumberSetting {
  std::string_view key;
  std::uint32_t fallback;
  // Points into the caller's Configuration, or at LoadConfiguration's local `timeout`, which still
  // has to be converted to milliseconds.
  std::uint32_t* value;
  bool missing = false;
};

// A text setting as read, with its default and its check.
struct TextSetting {
  std::string_view key;
  std::string_view fallback;
  std::string* value;
  // Runs on the default as well when the setting is missing.
  bool (*valid)(std::string_view);
  std::string_view expected;
  bool missing = false;
};

bool ValidListenAddress(std::string_view text) {
  return platform::ParseListenAddresses(text).has_value();
}
bool ValidAccessLog(std::string_view text) {
  return platform::ParseAccessLogSetting(text).has_value();
}
// Empty passes here because whether a file is needed depends on "TlsPort", which CheckListeners
// looks at once everything is read.
bool EmptyOrAbsolute(std::string_view text) { return text.empty() || text.front() == '/'; }

bool ReadTextSettings(IniHandles& ini, INIHandle handle, std::span<TextSetting> texts,
                      std::string& error) {
  for (TextSetting& setting : texts) {
    setting.missing = !ReadWholeValue(ini, handle, kSystemApplication, setting.key, *setting.value);
    if (setting.missing) *setting.value = setting.fallback;
    // NUL is refused separately because a check on the first character would pass "/a", NUL, "b",
    // while a C string made from it would end after "/a".
    if (!setting.valid(*setting.value) || setting.value->find('\0') != std::string::npos) {
      error = MalformedMessage(setting.key, setting.expected);
      return false;
    }
  }
  return true;
}

// The checks that join settings: ports in range, and a listener to serve on.
bool CheckListeners(const Configuration& configuration, std::string& error) {
  // The settings are 32-bit numbers, so 65536 decodes without error and has to be caught here. The
  // range of "ServerPort" is checked even when the plain listener is off.
  if (configuration.serverPort > 65535) {
    error = MalformedMessage("ServerPort", "expected a port number from 0 to 65535");
  } else if (configuration.tlsPort > 65535) {
    error = MalformedMessage("TlsPort", "expected a port number from 0 (no TLS) to 65535");
  } else if (configuration.plainListener > 1) {
    error = MalformedMessage("PlainListener", "expected 1 (on) or 0 (off)");
  } else if (configuration.plainListener == 0 && configuration.tlsPort == 0) {
    error = MalformedMessage("PlainListener", "0 needs a TLS listener (a \"TlsPort\")");
  } else if (configuration.tlsPort != 0 &&
             (configuration.tlsCertificate.empty() || configuration.tlsKey.empty())) {
    // With both files unset the certificate is named; the key is named only when the certificate
    // is present.
    error = MalformedMessage(configuration.tlsCertificate.empty() ? "TlsCertificate" : "TlsKey",
                             "a TLS listener needs a PEM file (an absolute path)");
  } else {
    return true;
  }
  return false;
}

// Reads the numeric settings and the drives without writing anything. False with `error` at the
// first malformed setting.
bool ReadSettings(IniHandles& ini, INIHandle handle, const Profile* snapshot,
                  std::span<NumberSetting> numbers, platform::DriveMap& drives,
                  std::string& error) {
  // Values go out through the pointers as the loop runs, so after a failure the configuration is
  // only partly read.
  for (NumberSetting& setting : numbers) {
    std::string stored;
    setting.missing = !ReadWholeValue(ini, handle, kSystemApplication, setting.key, stored);
    *setting.value = setting.fallback;
    if (setting.missing) continue;
    const std::optional<std::uint32_t> decoded = DecodeStoredNumber(snapshot, setting.key, stored);
    if (!decoded) {
      // The hint follows the file's format, since u32:N counts only in a text file and four raw
      // bytes only outside one.
      const bool text = snapshot != nullptr && snapshot->format() == ProfileFormat::kText;
      error = MalformedMessage(setting.key, text ? kTextNumberExpected : kNumberExpected);
      return false;
    }
    *setting.value = *decoded;
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string key = std::string("Drive") + letter;
    std::string root;
    // A letter without a key stays unmapped and is no error; a root that SetDrive refuses ends the
    // reading.
    if (!ReadWholeValue(ini, handle, kSystemApplication, key, root)) continue;
    if (!drives.SetDrive(letter, root)) {
      error = MalformedMessage(key, "expected an absolute directory path");
      return false;
    }
  }
  return true;
}

// Maps drive C to the current directory when no drive is set; writes it when `handle` is open.
void DefaultDrives(IniHandles& ini, INIHandle handle, platform::DriveMap& drives) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // One mapped drive is enough to leave everything alone: with only "DriveD" set, C stays
    // unmapped.
    if (drives.HostRoot(letter) != nullptr) return;
  }
  const std::optional<std::string> here = platform::CurrentDirectoryPath();
  // The order matters: "DriveC" is written only after SetDrive has accepted the directory, and a
  // handle of 0 maps the drive in memory only. If the current directory cannot be had, no drive is
  // mapped and no error is raised.
  if (here && drives.SetDrive('C', *here) && handle != 0) {
    Olvaris_INIPutBinary(ini, handle, kSystemApplication, "DriveC", Bytes(*here));
  }
}

}  // namespace

std::uint32_t SetIdleTimeout(std::uint32_t seconds) {
  constexpr std::uint32_t kLargestSeconds = 4294967;  // whose milliseconds fit 32 bits
  // 4294967 seconds give 4294967000, just below the 32-bit limit of 4294967295. One second more
  // would wrap to 704 milliseconds, so it becomes all ones instead; the default of 900 gives
  // 900000.
  return seconds > kLargestSeconds ? 0xFFFFFFFFu : seconds * 1000;
}

Status LoadConfiguration(IniStore& store, Configuration& configuration) {
  std::string error;
  std::shared_ptr<const Profile> snapshot;
  // Must run before OpenSettingsFile, so that an unusable file ends the start before the store
  // opens it.
  if (!ReadSettingsSnapshot(store.files(), snapshot, error)) return Status::Failure(error);
  IniHandles ini(store);
  INIHandle handle = OpenSettingsFile(ini);
  std::uint32_t timeout = kDefaultTimeOutSeconds;
  // Without a valid handle nothing can be read or written, yet the load succeeds: settings not
  // assigned in this branch keep the values that `configuration` came with.
  if (!Olvaris_INIValid(ini, handle)) {
    configuration.serverPort = kDefaultServerPort;
    DefaultDrives(ini, 0, configuration.drives);
    configuration.idleTimeoutMs = SetIdleTimeout(timeout);
    return {};
  }

  // Everything is checked before any default is written: a file with a bad setting is never
  // rewritten.
  std::array<NumberSetting, 8> numbers{{
      {"ServerPort", kDefaultServerPort, &configuration.serverPort},
      {"TimeOut", kDefaultTimeOutSeconds, &timeout},
      {"MaxLineLength", kDefaultMaxLineLength, &configuration.maxLineLength},
      {"ListenBacklog", kDefaultListenBacklog, &configuration.listenBacklog},
      {"TlsPort", kDefaultTlsPort, &configuration.tlsPort},
      {"PlainListener", kDefaultPlainListener, &configuration.plainListener},
      {"MemoryBudget", kDefaultMemoryBudget, &configuration.memoryBudget},
      {"MaxConnectionsPerSource", kDefaultMaxConnectionsPerSource,
       &configuration.maxConnectionsPerSource},
  }};
  constexpr std::string_view kPathExpected = "expected an absolute file path (or nothing)";
  std::array<TextSetting, 4> texts{{
      {"ListenAddress", kDefaultListenAddress, &configuration.listenAddress, &ValidListenAddress,
       "expected numeric addresses separated by commas, such as :: or 0.0.0.0,::1"},
      {"AccessLog", "", &configuration.accessLog, &ValidAccessLog,
       "expected nothing (off), stderr, syslog or an absolute file path"},
      {"TlsCertificate", "", &configuration.tlsCertificate, &EmptyOrAbsolute, kPathExpected},
      {"TlsKey", "", &configuration.tlsKey, &EmptyOrAbsolute, kPathExpected},
  }};
  // The first failure stops the chain and leaves its message in `error`. CheckListeners must come
  // last because it compares numbers and texts that the two readers fill in.
  bool ok = ReadSettings(ini, handle, snapshot.get(), numbers, configuration.drives, error) &&
            ReadTextSettings(ini, handle, texts, error) && CheckListeners(configuration, error);
  if (ok) {
    for (const NumberSetting& setting : numbers) {
      if (setting.missing) {
        // Written from the table's default rather than from the destination, in the byte form that
        // EncodeNumberSetting gives.
        Olvaris_INIPut(ini, handle, kSystemApplication, setting.key,
                       EncodeNumberSetting(setting.fallback));
      }
    }
    for (const TextSetting& setting : texts) {
      if (setting.missing) {
        Olvaris_INIPutBinary(ini, handle, kSystemApplication, setting.key, Bytes(setting.fallback));
      }
    }
    // Has to wait until the checks have passed, because it may write "DriveC", and until the
    // configured drives are known.
    DefaultDrives(ini, handle, configuration.drives);
    std::string password;
    // Writes only when no password is stored, so an existing one is left as it is.
    if (!ReadWholeValue(ini, handle, kSystemApplication, kPasswordKey, password)) {
      const std::array<std::uint8_t, kPlainPasswordLength> empty{};
      Olvaris_INIPut(ini, handle, kSystemApplication, kPasswordKey, empty);
    }
    configuration.passwordEmpty = PasswordMatches(password, "", true);
  }
  // Reached after a failed check too, so the handle is closed on both outcomes.
  Olvaris_CloseINIFile(ini, handle);
  configuration.idleTimeoutMs = SetIdleTimeout(timeout);
  return ok ? Status() : Status::Failure(std::move(error));
}

std::vector<std::string> SettingFilePaths(const Configuration& configuration) {
  std::vector<std::string> paths;
  // A certificate and key kept in one PEM file put the same path in the list twice.
  for (const std::string* path : {&configuration.tlsCertificate, &configuration.tlsKey}) {
    if (!path->empty()) paths.push_back(*path);
  }
  // The setting is parsed again because `accessLog` holds only its text; a destination that is not
  // a file adds no path.
  const auto log = platform::ParseAccessLogSetting(configuration.accessLog);
  if (log && log->kind == platform::AccessLogDestination::Kind::kFile) paths.push_back(log->path);
  return paths;
}

}  // namespace morvalen
