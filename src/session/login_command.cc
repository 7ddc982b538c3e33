#include "session/login_command.h"

#include <string>

#include "inistore/open_or_create.h"
#include "platform/access_log.h"
#include "platform/peer_address.h"
#include "session/local_peer.h"
#include "session/login_penalties.h"
#include "session/login_throttle.h"
#include "session/password_check.h"
#include "session/reply.h"
#include "session/settings_file.h"

namespace morvalen {
namespace {

// How often a P that waits for a hash check looks whether its connection was cancelled.
constexpr std::chrono::milliseconds kCancelPollInterval{50};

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

// One P's way through the server's login limits: the server-wide failure rate (unless its
// source logged in recently), then its source's penalties. Whatever it was granted it gives back
// exactly once: by End, or as not checked when it goes out of scope (a cancel, an exception).
class LoginTurn {
 public:
  LoginTurn(Session& session, const LoginSource& source)
      : session_(session), source_(source), throttle_(session.throttle) {
    known_ = throttle_ != nullptr && throttle_->recentLogins.Contains(source_);
  }
  ~LoginTurn() { End(LoginPenalties::Outcome::kNotChecked); }
  LoginTurn(const LoginTurn&) = delete;
  LoginTurn& operator=(const LoginTurn&) = delete;

  // Waits until the password may be checked. A client that runs on this machine as the
  // server's user or root does not wait out its source's penalty. False when the connection
  // was cancelled meanwhile (a server stop, a time-out, or room made for a new client).
  bool Wait(LocalOwner& local_owner) {
    for (;;) {
      if (throttle_ != nullptr && !known_ && !reserved_) {
        // A source that logged in meanwhile (another connection of it) is served at once.
        known_ = throttle_->recentLogins.Contains(source_);
        if (!known_) {
          const std::chrono::milliseconds wait = throttle_->failures.Reserve();
          if (wait.count() > 0) {
            if (session_.socket.WaitForCancel(wait)) return false;
            continue;
          }
          reserved_ = true;
        }
      }
      if (session_.penalties == nullptr) return true;
      const LoginPenalties::Turn turn = session_.penalties->BeginCheck(source_, exempt_);
      if (turn.granted) {
        checking_ = true;
        return true;
      }
      if (turn.penalised && local_owner()) {
        exempt_ = true;
        continue;
      }
      // A source under a penalty does not hold a place in the server-wide rate meanwhile.
      if (turn.penalised) ReleaseRate();
      if (session_.socket.WaitForCancel(turn.wait)) return false;
    }
  }

  // Takes a place among the hash checks, sources that logged in recently first. False when the
  // connection was cancelled meanwhile.
  bool EnterHashCheck() {
    if (throttle_ == nullptr) return true;
    const auto rank = known_ ? CountingGate::Rank::kFirst : CountingGate::Rank::kNormal;
    hashing_ = throttle_->hashChecks.Enter(rank, kCancelPollInterval, [this] {
      return session_.socket.WaitForCancel(std::chrono::milliseconds(0));
    });
    return hashing_;
  }
  void LeaveHashCheck() {
    if (hashing_) throttle_->hashChecks.Leave();
    hashing_ = false;
  }

  void End(LoginPenalties::Outcome outcome) {
    LeaveHashCheck();
    if (throttle_ != nullptr) {
      if (outcome == LoginPenalties::Outcome::kLoggedIn) throttle_->recentLogins.Record(source_);
      if (outcome != LoginPenalties::Outcome::kFailed) {
        ReleaseRate();
      } else if (!reserved_) {
        throttle_->failures.Count();  // a recent source's failure still counts
      }
      reserved_ = false;
      throttle_ = nullptr;
    }
    if (checking_) {
      // An exempt check counts for nothing: a local owner's login must not forgive the other
      // clients of its source, nor its mistakes punish them.
      session_.penalties->EndCheck(source_,
                                   exempt_ ? LoginPenalties::Outcome::kNotChecked : outcome);
      checking_ = false;
    }
  }

 private:
  void ReleaseRate() {
    if (reserved_) throttle_->failures.Release();
    reserved_ = false;
  }

  Session& session_;
  const LoginSource source_;
  LoginThrottle* throttle_;
  bool known_ = false;     // the source logged in within the last day
  bool reserved_ = false;  // holds a place in the server-wide failure rate
  bool exempt_ = false;    // a local owner under its source's penalty
  bool checking_ = false;  // granted a check by the penalties
  bool hashing_ = false;   // holds a place among the hash checks
};

}  // namespace

void LoginCommand(Session& session, std::string_view argument) {
  // Both ends as kept from accept: a client that has closed or reset its socket meanwhile is
  // still judged and logged by its own address.
  const platform::PeerIdentity peer = session.socket.Peer();
  const LoginSource source = LoginSourceOf(peer.peer);
  LocalOwner local_owner(peer);
  LoginTurn turn(session, source);
  if (!turn.Wait(local_owner)) return;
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
  // A hash check costs a deliberate amount of processor time: at most as many run at once as
  // there are processors, and the wait for one ends with the connection.
  const bool hashed = StoredPasswordIsHash(stored);
  if (hashed && !turn.EnterHashCheck()) return;
  const bool matches = PasswordMatches(stored, argument, empty_allowed);
  turn.LeaveHashCheck();
  if (matches) {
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
    if (session.onLoginFailed) session.onLoginFailed();
    if (session.socket.WaitForCancel(std::chrono::milliseconds(kFailedLoginPauseMs))) return;
    Reply(session, "-");
  }
}

}  // namespace morvalen
