// P: logging in.
#pragma once

#include <chrono>
#include <string_view>

#include "session/session.h"

namespace morvalen {

/// How long a wrong password waits before its "-", so that passwords cannot be tried at network
/// speed. Only the connection that sent it waits.
inline constexpr std::uint32_t kFailedLoginPauseMs = 1000;

/// P: compares the argument (exactly as sent) with the "Password" setting, read afresh from
/// Morvalen.ini (a missing setting is stored as the empty password). A match makes the session
/// LoggedIn and answers "+"; otherwise "-" after kFailedLoginPauseMs, and the state stays as it
/// was (a logged-in session stays logged in). "-" at once when Morvalen.ini cannot be used.
/// - The empty password matches only for a client that runs on this machine as the server's own
///   user or as root.
/// - With session.penalties, the check first waits while the client's source is under a penalty
///   (or has all its checks running), and its outcome is counted. When the connection is
///   cancelled during that wait or the pause, nothing is answered. A client that runs on this
///   machine as the server's user or root is exempt: it does not wait out its source's penalty,
///   and its outcome then counts for nothing (looked up only for a source under a penalty).
/// - The client's address is the one its channel kept from accept.
void LoginCommand(Session& session, std::string_view argument);

}  // namespace morvalen
