#include "session/login_command.h"

#include <string>

#include "inistore/open_or_create.h"
#include "platform/access_log.h"
#include "platform/peer_address.h"
#include "session/local_peer.h"
#include "session/login_penalties.h"
#include "session/password_check.h"
#include "session/reply.h"
#include "session/settings_file.h"

namespace morvalen {
namespace {

// Whether the client runs on this machine as the server's user or root: looked up at most once
// per P, and only when a rule needs it (a penalty to be exempt from, the empty password).
class LocalOwner {
 public:
  explicit LocalOwner(const platform::PeerIdentity& peer) : peer_(peer) {}
  bool operator()() {
    if (!looked_up_) local_ = ClientIsThisServersUserOrRoot(peer_);
    looked_up_ = true;
    return local_;
  }

 private:
  const platform::PeerIdentity& peer_;
  bool looked_up_ = false;
  bool local_ = false;
};

// Waits until the penalties let `source` have a password checked; a client that runs on this
// machine as the server's user or root does not wait out its source's penalty (`exempt` is set
// then). False when the connection was cancelled meanwhile (a server stop, a time-out, or room
// made for a new client).
bool WaitForTurn(LoginPenalties& penalties, const LoginSource& source, platform::Channel& channel,
                 LocalOwner& local_owner, bool& exempt) {
  for (;;) {
    const LoginPenalties::Turn turn = penalties.BeginCheck(source, exempt);
    if (turn.granted) return true;
    if (turn.penalised && local_owner()) {
      exempt = true;
      continue;
    }
    if (channel.WaitForCancel(turn.wait)) return false;
  }
}

// Ends a granted check exactly once, as given up if nothing else was said (an exception).
class CheckTurn {
 public:
  CheckTurn(LoginPenalties* penalties, const LoginSource& source, bool exempt)
      : penalties_(penalties), source_(source), exempt_(exempt) {}
  ~CheckTurn() { End(LoginPenalties::Outcome::kNotChecked); }
  CheckTurn(const CheckTurn&) = delete;
  CheckTurn& operator=(const CheckTurn&) = delete;

  void End(LoginPenalties::Outcome outcome) {
    // An exempt check counts for nothing: a local owner's login must not forgive the other
    // clients of its source, nor its mistakes punish them.
    if (exempt_) outcome = LoginPenalties::Outcome::kNotChecked;
    if (penalties_ != nullptr) penalties_->EndCheck(source_, outcome);
    penalties_ = nullptr;
  }

 private:
  LoginPenalties* penalties_;
  const LoginSource source_;
  const bool exempt_;
};

}  // namespace

void LoginCommand(Session& session, std::string_view argument) {
  // Both ends as kept from accept: a client that has closed or reset its socket meanwhile is
  // still judged and logged by its own address.
  const platform::PeerIdentity peer = session.socket.Peer();
  const LoginSource source = LoginSourceOf(peer.peer);
  LocalOwner local_owner(peer);
  bool exempt = false;
  if (session.penalties != nullptr &&
      !WaitForTurn(*session.penalties, source, session.socket, local_owner, exempt)) {
    return;
  }
  CheckTurn turn(session.penalties, source, exempt);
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

  // Looked up after the wait: a client that closed its socket while its P waited no longer
  // owns one.
  const bool empty_allowed = StoredPasswordIsEmpty(stored) && local_owner();
  if (PasswordMatches(stored, argument, empty_allowed)) {
    turn.End(LoginPenalties::Outcome::kLoggedIn);
    platform::LogLogin(platform::AddressOf(peer.peer), true);
    if (session.state == SessionState::NotLoggedIn) {
      session.state = SessionState::LoggedIn;
      if (session.onLoggedIn) session.onLoggedIn();
    }
    Reply(session, "+");
  } else {
    turn.End(LoginPenalties::Outcome::kFailed);
    platform::LogLogin(platform::AddressOf(peer.peer), false);
    if (session.socket.WaitForCancel(std::chrono::milliseconds(kFailedLoginPauseMs))) return;
    Reply(session, "-");
  }
}

}  // namespace morvalen
