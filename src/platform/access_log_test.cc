#include "platform/access_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace morvalen::platform {
namespace {

PeerAddress Peer(const char* text, std::uint16_t port) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
  return NormalizePeerAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

TEST(AccessLogTest, SettingForms) {
  using Kind = AccessLogDestination::Kind;
  EXPECT_EQ(ParseAccessLogSetting("")->kind, Kind::kOff);
  EXPECT_EQ(ParseAccessLogSetting("stderr")->kind, Kind::kStandardError);
  EXPECT_EQ(ParseAccessLogSetting("syslog")->kind, Kind::kSyslog);
  EXPECT_EQ(ParseAccessLogSetting("/var/log/m.log")->path, "/var/log/m.log");
  for (const char* bad : {"relative.log", "Syslog", " stderr", "-"}) {
    EXPECT_FALSE(ParseAccessLogSetting(bad)) << bad;
  }
}

TEST(AccessLogTest, LinesHaveTheDocumentedFormat) {
  EXPECT_EQ(AccessLogLine(1797469323, 42, LoginMessage(Peer("::ffff:192.0.2.7", 40000), false)),
            "2026-12-17T01:02:03Z morvalen[42]: login failed from 192.0.2.7 port 40000\n");
  EXPECT_EQ(LoginMessage(Peer("2001:db8::5", 1), true), "login accepted from 2001:db8::5 port 1");
  EXPECT_EQ(ChangeMessage(Peer("::1", 7), 'R', "C:\\a.ini", "D:\\b.ini"),
            "change from ::1 port 7: R C:\\a.ini -> D:\\b.ini");
  // Client text can neither end the line nor carry raw bytes into it.
  EXPECT_EQ(ChangeMessage(Peer("::1", 7), 'X', std::string("C:\\x\r\nlogin\x7f\xc3", 13), ""),
            "change from ::1 port 7: X C:\\x\\x0D\\x0Alogin\\x7F\\xC3");
}

TEST(AccessLogTest, RefusalsAreLimitedPerAddress) {
  RefusalRateLimiter limiter;
  const PeerAddress a = Peer("::ffff:192.0.2.7", 1);
  const PeerAddress a_other_port = Peer("::ffff:192.0.2.7", 2);
  const PeerAddress b = Peer("2001:db8::5", 1);
  for (int i = 0; i < RefusalRateLimiter::kBurst; ++i) EXPECT_EQ(limiter.Admit(a, 0), 0u);
  EXPECT_FALSE(limiter.Admit(a_other_port, 10));
  EXPECT_FALSE(limiter.Admit(a, 20));
  EXPECT_EQ(limiter.Admit(b, 30), 0u);  // another address is not held back
  // A new window lets lines through again and reports what was held back.
  EXPECT_EQ(limiter.Admit(a, RefusalRateLimiter::kWindowMs), 2u);
  EXPECT_EQ(limiter.Admit(a, RefusalRateLimiter::kWindowMs + 1), 0u);
}

// A client that repeats one command writes one line, and the count of its repeats when it does
// something else, when the run grows long, or at its end.
TEST(AccessLogTest, OneConnectionsRepeatedLinesAreFolded) {
  using Lines = std::vector<std::string>;
  ConnectionLogBound bound;
  EXPECT_EQ(bound.Admit("login accepted", 0), Lines{"login accepted"});
  for (int i = 0; i < 34'000; ++i) EXPECT_TRUE(bound.Admit("login accepted", 1 + i / 100).empty());
  EXPECT_EQ(bound.Admit("change W x", 400),
            (Lines{"login accepted (repeated 34000 more times)", "change W x"}));
  EXPECT_TRUE(bound.Admit("change W x", 500).empty());
  EXPECT_EQ(bound.Admit("change W x", 500 + ConnectionLogBound::kFoldMs),
            Lines{"change W x (repeated 2 more times)"});
  EXPECT_TRUE(bound.Admit("change W x", 40'000).empty());
  EXPECT_EQ(bound.TakePendingFold(), "change W x (repeated 1 more times)");
  EXPECT_EQ(bound.TakePendingFold(), std::nullopt);
}

// Lines that differ each time are let through in a burst, then at a steady rate; what was held
// back is counted on the next line written.
TEST(AccessLogTest, OneConnectionsLinesAreRateLimited) {
  ConnectionLogBound bound;
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    written += static_cast<int>(bound.Admit("change " + std::to_string(i), i).size());
  }
  EXPECT_EQ(written, ConnectionLogBound::kBurst + 9);  // 10 a second for the last second
  const std::uint64_t held = bound.held_back();
  EXPECT_GT(held, 0u);  // since the last line written
  const auto later = bound.Admit("change last", 60'000);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0],
            "change last (" + std::to_string(held) + " more lines of this connection not logged)");
  EXPECT_EQ(bound.held_back(), 0u);
}

TEST(AccessLogTest, RefusalTableStaysBounded) {
  RefusalRateLimiter limiter;
  PeerAddress peer = Peer("2001:db8::", 1);
  for (std::size_t i = 0; i < RefusalRateLimiter::kMaxAddresses + 10; ++i) {
    peer.bytes[14] = static_cast<std::uint8_t>(i >> 8);
    peer.bytes[15] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(limiter.Admit(peer, 0));
  }
  EXPECT_EQ(limiter.size(), RefusalRateLimiter::kMaxAddresses);
  peer.bytes[13] = 1;  // once the windows have ended, old entries make room
  EXPECT_TRUE(limiter.Admit(peer, RefusalRateLimiter::kWindowMs));
  EXPECT_EQ(limiter.size(), 1u);
}

TEST(AccessLogTest, FileIsAppendedToAndReopenedAfterRotation) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "access.log").string();
  std::string error;
  ASSERT_TRUE(OpenAccessLog({AccessLogDestination::Kind::kFile, path}, error)) << error;
  LogLogin(Peer("::ffff:192.0.2.7", 40000), false);
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  LogChange(Peer("::1", 5), 'W', "C:\\x.ini");  // still into the rotated file
  ASSERT_TRUE(ReopenAccessLog(error)) << error;
  for (int i = 0; i < RefusalRateLimiter::kBurst + 3; ++i) {
    LogRefusedConnection(Peer("::1", 5), "too many failed logins");
  }
  const std::string rotated = dir.Read("access.log.1");
  EXPECT_NE(rotated.find("]: login failed from 192.0.2.7 port 40000\n"), std::string::npos);
  EXPECT_NE(rotated.find("]: change from ::1 port 5: W C:\\x.ini\n"), std::string::npos);
  const std::string current = dir.Read("access.log");
  EXPECT_EQ(current.find("login failed"), std::string::npos);
  std::size_t lines = 0;
  for (char c : current) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<std::size_t>(RefusalRateLimiter::kBurst));

  EXPECT_FALSE(OpenAccessLog({AccessLogDestination::Kind::kFile, "/nonexistent/dir/a.log"}, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos);
  ASSERT_TRUE(OpenAccessLog({}, error));
}

}  // namespace
}  // namespace morvalen::platform
