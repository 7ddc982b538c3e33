// The per-connection state of the protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "inistore/ini_store.h"
#include "platform/access_log.h"
#include "platform/channel.h"
#include "session/command_context.h"
#include "session/stall_watch.h"
#include "support/bounded_text.h"
#include "tasks/memory_budget.h"

namespace morvalen {

class LoginPenalties;
struct LoginThrottle;

/// Size of every name and path field of a session, and of a reply line with its CR LF.
inline constexpr std::size_t kFieldSize = 512;

/// A name or path as a session keeps it: at most 512 bytes, cut without notice.
using Field = BoundedText<kFieldSize>;

enum class SessionState : std::uint8_t {
  NotLoggedIn = 0,
  LoggedIn = 1,  ///< after a good P
  Closing = 2,   ///< after Q or a failed send; never left
};

/// One client connection's protocol state. Created and destroyed by its connection task and used
/// by that task alone, so it needs no lock.
struct Session {
  Session(platform::Channel& channel, const CommandContext& commandContext)
      : socket(channel), context(commandContext), ini(commandContext.store()) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  platform::Channel& socket;      ///< where replies go; owned by the connection task
  const CommandContext& context;  ///< what the commands work on; the server's, outliving this
  IniHandles ini;                 ///< the INI files this session's commands have open
  SessionState state = SessionState::NotLoggedIn;
  Field workingDir{"\\"};         ///< current directory, "\" is the virtual root above the drives
  Field iniFile;                  ///< INI file selected by F
  Field application;              ///< application selected by A (also R's source name)
  Field key;                      ///< key selected by K
  std::uint32_t startOffset = 0;  ///< first byte of a value to deliver (O)
  std::uint32_t lengthLimit = 0xFFFFFFFFu;  ///< most bytes to deliver (O); all ones: no limit
  /// Called once, when a P logs the session in, before its reply goes out (so before the client
  /// can act on it). The server uses it to stop counting the connection among those that a new
  /// one may displace. May be empty.
  std::function<void()> onLoggedIn;
  /// Called each time a P fails (after its check), before its reply. May be empty.
  std::function<void()> onLoginFailed;
  /// The server's failed-login penalties, which every P goes through; none: no penalties.
  LoginPenalties* penalties = nullptr;
  /// The server's shared login limits (failure rate, recent logins, hash checks); none: no
  /// limits.
  LoginThrottle* throttle = nullptr;
  /// The first byte of the last reply sent ('+' or '-'), 0 before any: lets the access log
  /// record only the changes that were made.
  char lastReplyMark = 0;
  /// The server's bound on command work (see TakeMemory); null: none.
  MemoryBudget* memory = nullptr;
  /// What this connection may still write to the access log.
  platform::ConnectionLogBound logBound;
  /// Armed while a long reply waits for the client to read it; null: not watched.
  StallWatch* stall = nullptr;
};

/// Copies a command argument into a session field: up to its first NUL, at most 512 bytes.
/// Leading blanks and letter case are kept.
inline void CopyArgument(std::string_view argument, Field& field) { field.Assign(argument); }

}  // namespace morvalen
