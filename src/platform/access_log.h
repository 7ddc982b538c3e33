// The opt-in access log: logins, refused connections and changes, one line each.
//
// Line format (stable; fail2ban filters and auditors parse it):
//   2026-12-17T01:02:03Z morvalen[1234]: login failed from 192.0.2.7 port 40000
// The time is UTC; the address is the normalised peer (an IPv4-mapped peer is its IPv4 address).
// Messages:
//   login accepted from ADDRESS port N
//   login failed from ADDRESS port N
//   refused connection from ADDRESS port N: REASON[ (N more not logged)]
//   change from ADDRESS port N: LETTER PATH[ -> PATH]
//   MESSAGE (repeated N more times)
//   MESSAGE (N more lines of this connection not logged)
//   not logged from ADDRESS port N: M lines
// The last three come from the bound on what one connection may write (ConnectionLogBound).
// No value and no password is ever written. Bytes of a path below 0x20, 0x7F and above are
// written as \xHH, so that no client text can end a line or forge one. With syslog as the
// destination, syslog adds the time and the program name itself and gets the message only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/peer_address.h"

namespace morvalen::platform {

/// Where the lines go, as the "AccessLog" setting names it.
struct AccessLogDestination {
  enum class Kind { kOff, kStandardError, kSyslog, kFile };
  Kind kind = Kind::kOff;
  std::string path;  ///< kFile: an absolute path
};

/// Reads the setting: empty is off, "stderr", "syslog", or an absolute file path. nullopt for
/// anything else.
std::optional<AccessLogDestination> ParseAccessLogSetting(std::string_view setting);

/// Opens the destination for the whole process (the file is created with mode 0640 and appended
/// to). False with `error` set (the path and the errno text) when the file cannot be opened;
/// the previous destination stays then.
bool OpenAccessLog(const AccessLogDestination& destination, std::string& error);

/// Opens the log file again under its name (after a rotation). On failure the old descriptor is
/// kept and `error` says why. True when there is no file to reopen.
bool ReopenAccessLog(std::string& error);

/// True when lines are written somewhere: callers skip the work of building a line otherwise.
bool AccessLogEnabled();

class ConnectionLogBound;

/// The lines. Each is one write; safe from any thread; nothing is done while the log is off.
/// `bound`, when given, is the connection's own (see ConnectionLogBound) and is used by that
/// connection's task alone. Failed logins are never held back: fail2ban counts them, and the
/// pause after each one already paces them.
void LogLogin(const PeerAddress& peer, bool accepted, ConnectionLogBound* bound = nullptr);
/// Rate-limited per address (RefusalRateLimiter), since refusals come as fast as a client
/// can connect.
void LogRefusedConnection(const PeerAddress& peer, std::string_view reason);
/// `letter` is the command; `path` and `second_path` (empty when none) are client paths.
void LogChange(const PeerAddress& peer, char letter, std::string_view path,
               std::string_view second_path = {}, ConnectionLogBound* bound = nullptr);
/// At a connection's end: what its bound still holds (a pending repetition count, the number of
/// lines held back since the last one written).
void EndConnectionLog(const PeerAddress& peer, ConnectionLogBound& bound);

/// The message of a line, without time and program: "login failed from ...".
std::string LoginMessage(const PeerAddress& peer, bool accepted);
std::string ChangeMessage(const PeerAddress& peer, char letter, std::string_view path,
                          std::string_view second_path);
/// A whole file or stderr line with its time, program, process id and line end.
std::string AccessLogLine(std::time_t now, pid_t pid, std::string_view message);

/// Bounds what one connection writes to the access log, since a client can repeat a command as
/// fast as the server answers it (a logged-in client repeating P wrote 34,000 lines a second).
/// A message equal to the one before is folded: counted, and written as "MESSAGE (repeated N
/// more times)" when another message comes, when kFoldMs have passed since the first repeat,
/// or at the connection's end. Every line written then takes one of kBurst tokens, refilled at
/// kPerSecond a second; a line that finds none is counted, and the count is appended to the next
/// line written. Not thread-safe: one connection's task uses it.
class ConnectionLogBound {
 public:
  static constexpr int kBurst = 100;
  static constexpr int kPerSecond = 10;
  static constexpr std::int64_t kFoldMs = 30'000;

  /// The lines to write for `message` at `now_ms`, in order: none, one, or two (a fold that
  /// ends, then the message).
  std::vector<std::string> Admit(std::string_view message, std::int64_t now_ms);
  /// At the connection's end: the fold line still pending, if any, without taking a token.
  std::optional<std::string> TakePendingFold();
  /// Lines held back and not yet reported with a line written.
  std::uint64_t held_back() const { return heldBack_; }

 private:
  void Let(std::string line, std::int64_t now_ms, std::vector<std::string>& lines);
  std::string FoldLine() const;

  std::string last_;
  std::uint64_t repeats_ = 0;
  std::int64_t foldStartMs_ = 0;
  double tokens_ = kBurst;
  std::int64_t refilledMs_ = -1;  ///< -1: never; the bucket starts full
  std::uint64_t heldBack_ = 0;
};

/// Lets at most kBurst refusal lines per address through in each kWindowMs; counts the others
/// and reports their number with the next line let through. Holds at most kMaxAddresses
/// addresses: when full, entries of ended windows are dropped, and a new address that still
/// finds no room is let through untracked. Not thread-safe.
class RefusalRateLimiter {
 public:
  static constexpr int kBurst = 5;
  static constexpr std::int64_t kWindowMs = 60'000;
  static constexpr std::size_t kMaxAddresses = 4096;

  /// nullopt: do not log. Otherwise how many lines for this address were held back since the
  /// last one let through.
  std::optional<std::uint64_t> Admit(const PeerAddress& peer, std::int64_t now_ms);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::int64_t windowStartMs = 0;
    int logged = 0;
    std::uint64_t suppressed = 0;
  };
  struct KeyHash {
    std::size_t operator()(const PeerAddress& peer) const;
  };
  std::unordered_map<PeerAddress, Entry, KeyHash> entries_;
};

}  // namespace morvalen::platform
