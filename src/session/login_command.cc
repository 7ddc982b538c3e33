#include "session/login_command.h"

#include <string>

#include "inistore/open_or_create.h"
#include "platform/access_log.h"
#include "platform/peer_address.h"
#include "platform/socket_owner.h"
#include "session/local_peer.h"
#include "session/login_penalties.h"
#include "session/password_check.h"
#include "session/reply.h"
#include "session/settings_file.h"

namespace morvalen {
namespace {

// Waits until the penalties let `source` have a password checked. False when the connection
// was cancelled meanwhile (a server stop, a time-out, or room made for a new client).
bool WaitForTurn(LoginPenalties& penalties, const LoginSource& source, platform::Channel& channel) {
  for (;;) {
    const LoginPenalties::Turn turn = penalties.BeginCheck(source);
    if (turn.granted) return true;
    if (channel.WaitForCancel(turn.wait)) return false;
  }
}

// Ends a granted check exactly once, as given up if nothing else was said (an exception).
class CheckTurn {
 public:
  CheckTurn(LoginPenalties* penalties, const LoginSource& source)
      : penalties_(penalties), source_(source) {}
  ~CheckTurn() { End(LoginPenalties::Outcome::kNotChecked); }
  CheckTurn(const CheckTurn&) = delete;
  CheckTurn& operator=(const CheckTurn&) = delete;

  void End(LoginPenalties::Outcome outcome) {
    if (penalties_ != nullptr) penalties_->EndCheck(source_, outcome);
    penalties_ = nullptr;
  }

 private:
  LoginPenalties* penalties_;
  const LoginSource source_;
};

}  // namespace

void LoginCommand(Session& session, std::string_view argument) {
  const platform::PeerIdentity peer = session.socket.Peer();
  const LoginSource source = LoginSourceOf(peer.peer);
  if (session.penalties != nullptr && !WaitForTurn(*session.penalties, source, session.socket)) {
    return;
  }
  CheckTurn turn(session.penalties, source);
  // Read after the wait: a password changed meanwhile counts.
  INIHandle handle = OpenSettingsFile(session.ini);
  if (!Olvaris_INIValid(session.ini, handle)) {
    Reply(session, "-");
    return;
  }
  std::string stored;
  if (!ReadWholeValue(session.ini, handle, kSystemApplication, kPasswordKey, stored)) {
    Olvaris_INIPutBinary(session.ini, handle, kSystemApplication, kPasswordKey, {});
  }
  Olvaris_CloseINIFile(session.ini, handle);

  const bool empty_allowed =
      StoredPasswordIsEmpty(stored) &&
      ClientIsServerUserOrRoot(peer, platform::EffectiveUserId(), &platform::TcpSocketOwner);
  if (PasswordMatches(stored, argument, empty_allowed)) {
    turn.End(LoginPenalties::Outcome::kLoggedIn);
    platform::LogLogin(platform::AddressOf(peer.peer), true, &session.logBound);
    if (session.state == SessionState::NotLoggedIn) {
      session.state = SessionState::LoggedIn;
      if (session.onLoggedIn) session.onLoggedIn();
    }
    Reply(session, "+");
  } else {
    turn.End(LoginPenalties::Outcome::kFailed);
    platform::LogLogin(platform::AddressOf(peer.peer), false, &session.logBound);
    if (session.socket.WaitForCancel(std::chrono::milliseconds(kFailedLoginPauseMs))) return;
    Reply(session, "-");
  }
}

}  // namespace morvalen
