#include "session/login_penalties.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

using namespace std::chrono_literals;
using Outcome = LoginPenalties::Outcome;
using Family = platform::Endpoint::Family;

platform::Endpoint V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  platform::Endpoint endpoint;
  endpoint.family = Family::kIPv4;
  endpoint.address = {a, b, c, d};
  return endpoint;
}

platform::Endpoint V6(std::array<std::uint8_t, 16> address) {
  platform::Endpoint endpoint;
  endpoint.family = Family::kIPv6;
  endpoint.address = address;
  return endpoint;
}

// A clock that moves only when told to.
class LoginPenaltiesTest : public ::testing::Test {
 protected:
  LoginPenalties::TimePoint Now() const { return start_ + elapsed_; }
  void Advance(std::chrono::milliseconds by) { elapsed_ += by; }

  // A whole failed login: granted at once, then counted.
  void Fail(LoginPenalties& penalties, const LoginSource& source) {
    ASSERT_TRUE(penalties.BeginCheck(source).granted);
    penalties.EndCheck(source, Outcome::kFailed);
  }

  // How long `source` has to wait for its next check.
  std::chrono::milliseconds Wait(LoginPenalties& penalties, const LoginSource& source) {
    const LoginPenalties::Turn turn = penalties.BeginCheck(source);
    if (turn.granted) penalties.EndCheck(source, Outcome::kNotChecked);
    return turn.wait;
  }

  LoginPenalties Make(LoginPenalties::Limits limits = {}) {
    return LoginPenalties(limits, [this] { return Now(); });
  }

  const LoginPenalties::TimePoint start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  const LoginSource attacker_ = LoginSourceOf(V4(127, 0, 0, 1));
  const LoginSource user_ = LoginSourceOf(V4(127, 0, 0, 2));
};

TEST_F(LoginPenaltiesTest, SourcesAreAddressesAndIPv6Prefixes) {
  // The same port-less source whatever the port and the low 64 bits; IPv4-mapped addresses
  // arrive from the platform as IPv4 already.
  platform::Endpoint a = V4(10, 1, 2, 3);
  platform::Endpoint b = a;
  b.port = 4000;
  EXPECT_EQ(LoginSourceOf(a), LoginSourceOf(b));
  EXPECT_NE(LoginSourceOf(a), LoginSourceOf(V4(10, 1, 2, 4)));
  const auto six = V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0xaa, 0xbb, 0, 0, 0, 0, 0, 1});
  const auto same_64 = V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0x11, 0x22, 0, 0, 0, 0, 0, 2});
  const auto other_64 = V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 2, 0xaa, 0xbb, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(LoginSourceOf(six), LoginSourceOf(same_64));
  EXPECT_NE(LoginSourceOf(six), LoginSourceOf(other_64));
  // An IPv6 address whose first bytes look like an IPv4 one is still another source.
  EXPECT_NE(LoginSourceOf(V6({10, 1, 2, 3})), LoginSourceOf(a));
}

TEST_F(LoginPenaltiesTest, PenaltiesStartAfterThreeFailuresAndDoubleUpToTenMinutes) {
  LoginPenalties penalties = Make();
  for (int i = 0; i < 3; ++i) Fail(penalties, attacker_);
  EXPECT_TRUE(penalties.Admit(attacker_));
  EXPECT_TRUE(penalties.BeginCheck(attacker_).granted);
  penalties.EndCheck(attacker_, Outcome::kFailed);  // the fourth

  // Each further failure, made as soon as it is allowed, doubles the wait: 2 s, 4 s, ... 512 s,
  // then 600 s from then on.
  std::chrono::milliseconds expected = 2s;
  for (int round = 0; round < 14; ++round) {
    EXPECT_FALSE(penalties.Admit(attacker_)) << round;
    EXPECT_TRUE(penalties.Admit(user_)) << "other sources are not affected";
    const LoginPenalties::Turn turn = penalties.BeginCheck(attacker_);
    EXPECT_FALSE(turn.granted);
    EXPECT_EQ(turn.wait, expected) << round;
    Advance(expected - 1ms);
    EXPECT_FALSE(penalties.Admit(attacker_));
    EXPECT_EQ(penalties.BeginCheck(attacker_).wait, 1ms);
    Advance(1ms);
    EXPECT_TRUE(penalties.Admit(attacker_));
    Fail(penalties, attacker_);
    expected = std::min<std::chrono::milliseconds>(expected * 2, 600s);
  }
}

TEST_F(LoginPenaltiesTest, AQuietSourceIsForgottenAndALoginForgivesIt) {
  LoginPenalties penalties = Make();
  for (int i = 0; i < 3; ++i) Fail(penalties, attacker_);
  Advance(10min - 1ms);
  Fail(penalties, attacker_);  // still within ten minutes of the last failure: a penalty
  EXPECT_FALSE(penalties.Admit(attacker_));
  // Forgotten ten minutes after the penalty ended (not after the failure): the next three
  // failures are free again.
  Advance(2s + 10min - 1ms);
  Fail(penalties, attacker_);
  EXPECT_FALSE(penalties.Admit(attacker_)) << "still remembered: a fifth failure";
  Advance(4s + 10min);
  for (int i = 0; i < 3; ++i) Fail(penalties, attacker_);
  EXPECT_TRUE(penalties.Admit(attacker_));
  EXPECT_EQ(penalties.SourceCount(), 1u);

  // A good login forgets the failures, and the table keeps no entry for it.
  ASSERT_TRUE(penalties.BeginCheck(attacker_).granted);
  penalties.EndCheck(attacker_, Outcome::kLoggedIn);
  EXPECT_EQ(penalties.SourceCount(), 0u);
  for (int i = 0; i < 3; ++i) Fail(penalties, attacker_);
  EXPECT_TRUE(penalties.Admit(attacker_));

  // A check given up counts nothing.
  ASSERT_TRUE(penalties.BeginCheck(attacker_).granted);
  penalties.EndCheck(attacker_, Outcome::kNotChecked);
  EXPECT_TRUE(penalties.Admit(attacker_));
}

TEST_F(LoginPenaltiesTest, AnExemptCheckIsNotHeldUpAndChangesNothing) {
  LoginPenalties penalties = Make({.checksPerSource = 1});
  for (int i = 0; i < 4; ++i) Fail(penalties, attacker_);
  const LoginPenalties::Turn held = penalties.BeginCheck(attacker_);
  EXPECT_FALSE(held.granted);
  EXPECT_TRUE(held.penalised);
  // A local owner at the same address is checked at once, even beside a running check, and
  // its good login does not forgive the address.
  ASSERT_TRUE(penalties.BeginCheck(attacker_, /*exempt=*/true).granted);
  ASSERT_TRUE(penalties.BeginCheck(attacker_, /*exempt=*/true).granted);
  penalties.EndCheck(attacker_, Outcome::kNotChecked);
  penalties.EndCheck(attacker_, Outcome::kNotChecked);
  EXPECT_FALSE(penalties.Admit(attacker_));
  EXPECT_EQ(Wait(penalties, attacker_), held.wait);
}

TEST_F(LoginPenaltiesTest, ASourceHasOnlyAFewChecksRunningAtOnce) {
  LoginPenalties penalties = Make({.checksPerSource = 2, .busyRetry = 5ms});
  // A burst of good logins: two at a time, the others are asked to come back shortly.
  ASSERT_TRUE(penalties.BeginCheck(user_).granted);
  ASSERT_TRUE(penalties.BeginCheck(user_).granted);
  const LoginPenalties::Turn third = penalties.BeginCheck(user_);
  EXPECT_FALSE(third.granted);
  EXPECT_EQ(third.wait, 5ms);
  EXPECT_TRUE(penalties.BeginCheck(attacker_).granted) << "other sources have their own";
  penalties.EndCheck(attacker_, Outcome::kNotChecked);
  penalties.EndCheck(user_, Outcome::kLoggedIn);
  EXPECT_TRUE(penalties.BeginCheck(user_).granted);
  penalties.EndCheck(user_, Outcome::kLoggedIn);
  penalties.EndCheck(user_, Outcome::kLoggedIn);
  EXPECT_EQ(penalties.SourceCount(), 0u);
  // Logins that succeed are never held up by penalties, however many there are.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(penalties.BeginCheck(user_).granted);
    penalties.EndCheck(user_, Outcome::kLoggedIn);
  }
  // Ending a check that was never begun changes nothing.
  penalties.EndCheck(attacker_, Outcome::kFailed);
  EXPECT_EQ(penalties.SourceCount(), 0u);
}

TEST_F(LoginPenaltiesTest, TheTableIsBoundedAndKeepsTheLongestPenalties) {
  LoginPenalties penalties = Make({.maxSources = 16});
  // The attacker earns a long penalty first...
  for (int i = 0; i < 8; ++i) {
    Fail(penalties, attacker_);
    Advance(Wait(penalties, attacker_));
  }
  Fail(penalties, attacker_);
  ASSERT_FALSE(penalties.Admit(attacker_));
  // ...then fails once from each of a thousand other addresses to wash it out.
  for (int i = 0; i < 1000; ++i) {
    Fail(penalties,
         LoginSourceOf(V4(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i))));
    ASSERT_LE(penalties.SourceCount(), 16u);
  }
  EXPECT_FALSE(penalties.Admit(attacker_));
  // A source with a check running is never dropped to make room.
  ASSERT_TRUE(penalties.BeginCheck(user_).granted);
  for (int i = 0; i < 100; ++i)
    Fail(penalties, LoginSourceOf(V4(10, 9, 0, static_cast<std::uint8_t>(i))));
  penalties.EndCheck(user_, Outcome::kFailed);
  for (int i = 0; i < 2; ++i) Fail(penalties, user_);
  Fail(penalties, user_);  // the fourth: had the record been dropped, this would be the second
  EXPECT_FALSE(penalties.Admit(user_));
}

TEST_F(LoginPenaltiesTest, ConcurrentChecksKeepTheCountsRight) {
  // Real clock; nothing here waits for it. Each thread's source is its own, plus one shared.
  LoginPenalties penalties({.freeFailures = 1000000, .checksPerSource = 2});
  const LoginSource shared = LoginSourceOf(V4(192, 0, 2, 1));
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const LoginSource own = LoginSourceOf(V4(192, 0, 2, static_cast<std::uint8_t>(10 + t)));
      for (int i = 0; i < 2000; ++i) {
        const LoginSource& source = i % 2 == 0 ? shared : own;
        if (!penalties.BeginCheck(source).granted) continue;
        if (&source == &shared) {
          const int now = ++running;
          int seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
        }
        penalties.Admit(source);
        if (&source == &shared) --running;
        penalties.EndCheck(source, i % 3 == 0 ? Outcome::kLoggedIn : Outcome::kFailed);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most, 2);
  // Every check ended: a burst of checks of the shared source is granted again.
  EXPECT_TRUE(penalties.BeginCheck(shared).granted);
  EXPECT_TRUE(penalties.BeginCheck(shared).granted);
}

}  // namespace
}  // namespace morvalen
