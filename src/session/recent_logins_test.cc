/*
 * Drives the table of remembered logins with a hand-moved clock, so that a day passes without
 * waiting. Both tests build their table through the fixture, then move elapsed_ between calls to
 * reach the edge of expiry or to give entries distinct ages.
 */
#include "session/recent_logins.h"

#include <gtest/gtest.h>

namespace morvalen {
namespace {

using namespace std::chrono_literals;

LoginSource V4(std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  platform::Endpoint endpoint;
  endpoint.family = platform::Endpoint::Family::kIPv4;
  endpoint.address = {127, b, c, d};
  return LoginSourceOf(endpoint);
}

class RecentLoginsTest : public ::testing::Test {
 protected:
  RecentLogins Make(RecentLogins::Limits limits) {
    // The lambda reads the fixture's members at each call, so adding to elapsed_ moves time for a
    // table already built. The table cannot be copied; it is constructed directly in the caller's
    // variable.
    return RecentLogins(limits, [this] { return start_ + elapsed_; });
  }
  const RecentLogins::TimePoint start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
};

TEST_F(RecentLoginsTest, ALoginCountsForADay) {
  RecentLogins recent = Make({});
  EXPECT_FALSE(recent.Contains(V4(0, 0, 2)));
  recent.Record(V4(0, 0, 2));
  EXPECT_TRUE(recent.Contains(V4(0, 0, 2)));
  EXPECT_FALSE(recent.Contains(V4(0, 0, 3)));
  elapsed_ += 24h - 1ms;
  EXPECT_TRUE(recent.Contains(V4(0, 0, 2)));
  // The age is now exactly 24 h, which no longer counts; the size check shows that the entry has
  // left the table too.
  elapsed_ += 1ms;
  EXPECT_FALSE(recent.Contains(V4(0, 0, 2)));
  EXPECT_EQ(recent.size(), 0u);
}

TEST_F(RecentLoginsTest, TheTableIsBoundedAndDropsTheOldestLogin) {
  RecentLogins recent = Make({.maxSources = 100});
  for (int i = 0; i < 1000; ++i) {
    recent.Record(V4(1, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256)));
    elapsed_ += 1ms;
    ASSERT_LE(recent.size(), 100u);
  }
  EXPECT_TRUE(recent.Contains(V4(1, 999 / 256, 999 % 256)));
  EXPECT_FALSE(recent.Contains(V4(1, 0, 0)));
}

}  // namespace
}  // namespace morvalen
