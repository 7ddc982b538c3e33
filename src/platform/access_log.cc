#include "platform/access_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/unique_fd.h"
#include "support/mutex.h"

namespace morvalen::platform {
namespace {

struct AccessLog {
  Mutex lock;  // also orders the writes of concurrent connections
  AccessLogDestination destination GUARDED_BY(lock);
  UniqueFd file GUARDED_BY(lock);
  RefusalRateLimiter refusals GUARDED_BY(lock);
};

AccessLog& TheLog() {
  static AccessLog* log = new AccessLog;  // never destroyed: connection tasks outlive main
  return *log;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
}

std::string FromPeer(const PeerAddress& peer) {
  return "from " + peer.Text() + " port " + std::to_string(peer.port);
}

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

UniqueFd OpenLogFile(const std::string& path, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  if (!fd) error = "Cannot open the access log " + path + ": " + std::strerror(errno);
  return fd;
}

// Writes one message to the destination.
void WriteLocked(AccessLog& log, std::string_view message, int priority) REQUIRES(log.lock) {
  switch (log.destination.kind) {
    case AccessLogDestination::Kind::kOff:
      return;
    case AccessLogDestination::Kind::kSyslog:
      ::syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
      return;
    case AccessLogDestination::Kind::kStandardError:
    case AccessLogDestination::Kind::kFile: {
      const std::string line = AccessLogLine(std::time(nullptr), ::getpid(), message);
      const int fd = log.destination.kind == AccessLogDestination::Kind::kFile ? log.file.get() : 2;
      ssize_t n;
      do {
        n = ::write(fd, line.data(), line.size());  // O_APPEND: one write, one whole line
      } while (n < 0 && errno == EINTR);
      return;
    }
  }
}

void Write(std::string_view message, int priority) {
  AccessLog& log = TheLog();
  MutexLock guard(log.lock);
  WriteLocked(log, message, priority);
}

void WriteBounded(std::string_view message, int priority, ConnectionLogBound* bound) {
  if (bound == nullptr) return Write(message, priority);
  for (const std::string& line : bound->Admit(message, SteadyMilliseconds())) {
    Write(line, priority);
  }
}

}  // namespace

bool AccessLogEnabled() {
  AccessLog& log = TheLog();
  MutexLock guard(log.lock);
  return log.destination.kind != AccessLogDestination::Kind::kOff;
}

std::optional<AccessLogDestination> ParseAccessLogSetting(std::string_view setting) {
  using Kind = AccessLogDestination::Kind;
  if (setting.empty()) return AccessLogDestination{};
  if (setting == "stderr") return AccessLogDestination{Kind::kStandardError, {}};
  if (setting == "syslog") return AccessLogDestination{Kind::kSyslog, {}};
  if (setting.front() == '/' && setting.find('\0') == std::string_view::npos) {
    return AccessLogDestination{Kind::kFile, std::string(setting)};
  }
  return std::nullopt;
}

bool OpenAccessLog(const AccessLogDestination& destination, std::string& error) {
  AccessLog& log = TheLog();
  UniqueFd file;
  if (destination.kind == AccessLogDestination::Kind::kFile) {
    file = OpenLogFile(destination.path, error);
    if (!file) return false;
  }
  if (destination.kind == AccessLogDestination::Kind::kSyslog) {
    ::openlog("morvalen", LOG_PID | LOG_NDELAY, LOG_AUTH);
  }
  MutexLock guard(log.lock);
  log.destination = destination;
  log.file = std::move(file);
  return true;
}

bool ReopenAccessLog(std::string& error) {
  AccessLog& log = TheLog();
  std::string path;
  {
    MutexLock guard(log.lock);
    if (log.destination.kind != AccessLogDestination::Kind::kFile) return true;
    path = log.destination.path;
  }
  UniqueFd file = OpenLogFile(path, error);
  if (!file) return false;
  MutexLock guard(log.lock);
  log.file = std::move(file);
  return true;
}

std::string LoginMessage(const PeerAddress& peer, bool accepted) {
  return std::string(accepted ? "login accepted " : "login failed ") + FromPeer(peer);
}

std::string ChangeMessage(const PeerAddress& peer, char letter, std::string_view path,
                          std::string_view second_path) {
  std::string message = "change " + FromPeer(peer) + ": ";
  AppendEscaped(message, std::string_view(&letter, 1));
  message += ' ';
  AppendEscaped(message, path);
  if (!second_path.empty()) {
    message += " -> ";
    AppendEscaped(message, second_path);
  }
  return message;
}

std::string AccessLogLine(std::time_t now, pid_t pid, std::string_view message) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line(stamp, length);
  line += " morvalen[";
  line += std::to_string(pid);
  line += "]: ";
  line += message;
  line += '\n';
  return line;
}

void LogLogin(const PeerAddress& peer, bool accepted, ConnectionLogBound* bound) {
  if (!AccessLogEnabled()) return;
  if (accepted) return WriteBounded(LoginMessage(peer, true), LOG_INFO, bound);
  // Every failure is written, for fail2ban; a run of repeats before it is reported first.
  if (bound != nullptr) {
    if (std::optional<std::string> fold = bound->TakePendingFold()) Write(*fold, LOG_INFO);
  }
  Write(LoginMessage(peer, false), LOG_WARNING);
}

void LogRefusedConnection(const PeerAddress& peer, std::string_view reason) {
  AccessLog& log = TheLog();
  MutexLock guard(log.lock);
  if (log.destination.kind == AccessLogDestination::Kind::kOff) return;
  const std::optional<std::uint64_t> held_back = log.refusals.Admit(peer, SteadyMilliseconds());
  if (!held_back) return;
  std::string message = "refused connection " + FromPeer(peer) + ": ";
  AppendEscaped(message, reason);
  if (*held_back > 0) message += " (" + std::to_string(*held_back) + " more not logged)";
  WriteLocked(log, message, LOG_WARNING);
}

void LogChange(const PeerAddress& peer, char letter, std::string_view path,
               std::string_view second_path, ConnectionLogBound* bound) {
  if (!AccessLogEnabled()) return;
  WriteBounded(ChangeMessage(peer, letter, path, second_path), LOG_INFO, bound);
}

void EndConnectionLog(const PeerAddress& peer, ConnectionLogBound& bound) {
  if (!AccessLogEnabled()) return;
  if (std::optional<std::string> fold = bound.TakePendingFold()) Write(*fold, LOG_INFO);
  if (bound.held_back() > 0) {
    Write("not logged " + FromPeer(peer) + ": " + std::to_string(bound.held_back()) + " lines",
          LOG_INFO);
  }
}

std::vector<std::string> ConnectionLogBound::Admit(std::string_view message, std::int64_t now_ms) {
  std::vector<std::string> lines;
  if (!last_.empty() && message == last_) {
    if (repeats_++ == 0) foldStartMs_ = now_ms;
    // A long run of repeats still shows up now and then, not only when it ends.
    if (now_ms - foldStartMs_ >= kFoldMs) Let(*TakePendingFold(), now_ms, lines);
    return lines;
  }
  if (std::optional<std::string> fold = TakePendingFold()) Let(std::move(*fold), now_ms, lines);
  last_.assign(message);
  Let(last_, now_ms, lines);
  return lines;
}

std::optional<std::string> ConnectionLogBound::TakePendingFold() {
  if (repeats_ == 0) return std::nullopt;
  std::string line = last_ + " (repeated " + std::to_string(repeats_) + " more times)";
  repeats_ = 0;
  return line;
}

void ConnectionLogBound::Let(std::string line, std::int64_t now_ms,
                             std::vector<std::string>& lines) {
  if (refilledMs_ >= 0) {
    const double earned = static_cast<double>(now_ms - refilledMs_) * kPerSecond / 1000.0;
    tokens_ = std::min<double>(kBurst, tokens_ + std::max(0.0, earned));
  }
  refilledMs_ = now_ms;
  if (tokens_ < 1) {
    ++heldBack_;
    return;
  }
  tokens_ -= 1;
  if (heldBack_ > 0) {
    line += " (" + std::to_string(std::exchange(heldBack_, 0)) +
            " more lines of this connection not logged)";
  }
  lines.push_back(std::move(line));
}

std::size_t RefusalRateLimiter::KeyHash::operator()(const PeerAddress& peer) const {
  std::size_t hash = static_cast<std::size_t>(peer.family);
  for (const std::uint8_t byte : peer.bytes) hash = hash * 131 + byte;
  return hash;
}

std::optional<std::uint64_t> RefusalRateLimiter::Admit(const PeerAddress& peer,
                                                       std::int64_t now_ms) {
  PeerAddress key = peer;
  key.port = 0;  // one address, whatever port each connection came from
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) {
      std::erase_if(entries_, [now_ms](const auto& item) {
        return now_ms - item.second.windowStartMs >= kWindowMs;
      });
      if (entries_.size() >= kMaxAddresses) return 0;
    }
    found = entries_.emplace(key, Entry{now_ms, 0, 0}).first;
  }
  Entry& entry = found->second;
  if (now_ms - entry.windowStartMs >= kWindowMs) {
    entry.windowStartMs = now_ms;
    entry.logged = 0;
  }
  if (entry.logged >= kBurst) {
    ++entry.suppressed;
    return std::nullopt;
  }
  ++entry.logged;
  return std::exchange(entry.suppressed, 0);
}

}  // namespace morvalen::platform
